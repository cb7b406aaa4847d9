export default {
  en: {
    'hud.mark': 'Mark: {chord}',
    'hud.stop': 'Stop',
    'hud.stopChord': 'Stop ({chord})',
    'hud.marked': 'Marked',
    'hud.hide': 'Hide this panel',
    'hud.combatlog': 'Combat logging is off: type /combatlog in the game to turn it on.',
  },
  zh: {
    'hud.mark': '标记：{chord}',
    'hud.stop': '停止',
    'hud.stopChord': '停止（{chord}）',
    'hud.marked': '已标记',
    'hud.hide': '隐藏此面板',
    'hud.combatlog': '战斗日志未开启：在游戏中输入 /combatlog 开启。',
  },
};
