export default {
  en: {
    'region.dragHint': 'Drag to select the area to record | Esc cancels',
    'region.placeHint': 'Move the pointer to place the area, click to confirm | Esc cancels',
    'region.cancel': 'Cancel (Esc)',
    'region.confirm': 'Use this area (Enter)',
    'region.start': 'Start recording',
  },
  zh: {
    'region.dragHint': '拖曳选择录制区域 | ESC 取消',
    'region.placeHint': '移动光标选择位置，点击确定 | ESC 取消',
    'region.cancel': '取消 (Esc)',
    'region.confirm': '使用此区域 (Enter)',
    'region.start': '开始录制',
  },
};
