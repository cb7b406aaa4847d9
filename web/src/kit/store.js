// The store convention every window follows: one store per window, its state a set of
// signals that components read, changed only through the store's actions.
//
//   export const store = createStore({ recording: false }, (state) => ({
//     started() { state.recording.value = true; },
//   }));
//   store.state.recording.value   // read (components redraw when it changes)
//   store.actions.started()       // change
import { signal, batch } from '@preact/signals';

export function createStore(initial, makeActions) {
  const state = {};
  for (const [k, v] of Object.entries(initial)) state[k] = signal(v);
  const actions = makeActions(state, { batch });
  return { state, actions, snapshot: () => Object.fromEntries(Object.entries(state).map(([k, s]) => [k, s.value])) };
}
