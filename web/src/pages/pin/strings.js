export default {
  en: { 'pin.opacity': 'Opacity', 'pin.close': 'Close the picture', 'pin.copy': 'Copy', 'pin.save': 'Save as…', 'pin.copied': 'Copied', 'pin.saved': 'Saved {path}', 'pin.loading': 'Loading...', 'pin.error': 'Error: {text}' },
  zh: { 'pin.opacity': '不透明度', 'pin.close': '关闭图片', 'pin.copy': '复制', 'pin.save': '另存为…', 'pin.copied': '已复制', 'pin.saved': '已保存 {path}', 'pin.loading': '加载中...', 'pin.error': '错误:{text}' },
};
