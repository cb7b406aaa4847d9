export default {
  en: {
    'hud.mark': 'Mark: {chord}',
    'hud.stop': 'Stop',
    'hud.stopChord': 'Stop ({chord})',
    'hud.marked': 'Marked',
    'hud.hide': 'Hide this panel',
    'hud.combatlog': 'Combat logging is off: type /combatlog in the game to turn it on.',
    'hud.soundLost': 'The sound stopped at {at}; the rest of the recording has no sound.',
  },
  zh: {
    'hud.mark': '标记：{chord}',
    'hud.stop': '停止',
    'hud.stopChord': '停止（{chord}）',
    'hud.marked': '已标记',
    'hud.hide': '隐藏此面板',
    'hud.combatlog': '战斗日志未开启：在游戏中输入 /combatlog 开启。',
    'hud.soundLost': '声音在 {at} 中断；之后的录制没有声音。',
  },
};
