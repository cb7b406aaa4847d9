// The home window ("settings"): side tabs from the tab registry (every
// tabs/<tab>/tab.jsx), the recording state followed from the background page, and the
// answers to agents' interface calls addressed to this window.
import { useEffect } from 'preact/hooks';
import tabs from 'virtual:home-tabs';
import { invoke } from '../../kit/bridge.js';
import { mountPage } from '../../kit/mount.jsx';
import { useEvent } from '../../kit/events.js';
import { registerStrings, t, missingKeys } from '../../kit/i18n.js';
import { Tabs } from '../../kit/ui.jsx';
import { answerAgentCalls } from '../../kit/agent.js';
import { STATE_EVENT } from '../../lib/recording/state.js';
import { legacyModelPatch } from '../../lib/ai/settings.js';
import { settings, saveSettings } from '../../kit/settings.js';
import { useNotices } from './notices.js';
import { home } from './store.js';
import strings from './strings.js';

registerStrings('home', strings);

function Home() {
  const { state, actions } = home;
  useEvent(STATE_EVENT, actions.follow);
  useNotices();
  // "--demo-state page=<key>": the tab of that key.
  useEvent('demo-navigate', (key) => {
    const tab = tabs.find((x) => x.id === key || (x.keys || []).includes(key));
    if (tab) actions.showTab(tab.id);
  });
  useEffect(() => {
    actions.reload();
    // Where does the recording stand? Its owner answers with "recording-state".
    invoke('plugin:event|emit', { event: 'recording-state-query', payload: null }).catch(() => {});
    const onStorage = () => actions.reload();
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const current = tabs.find((x) => x.id === state.tab.value) || tabs[0];
  const Panel = current.Panel;
  return (
    <div class="home">
      <Tabs tabs={tabs.map((x) => ({ id: x.id, label: t(x.label), icon: x.icon }))} current={current.id} onSelect={actions.showTab} label={t('home.tabs')}>
        <div id="settings-form" key={current.id}>
          <Panel />
        </div>
      </Tabs>
    </div>
  );
}

export async function start(root) {
  document.body.classList.add('home');
  answerAgentCalls('settings');
  await mountPage('settings', Home, root);
  // Settings of an older version kept the text model as flat members: saved once as the
  // record every page reads.
  const folded = legacyModelPatch(settings.value);
  if (folded) saveSettings(folded).catch(() => {});
  // For the engine tests: the tab ids and the strings no table had.
  window.__home = { tabs: tabs.map((x) => x.id), show: (id) => home.actions.showTab(id), missing: () => Array.from(missingKeys) };
}
