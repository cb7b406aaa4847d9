export default {
  en: { 'home.tabs': 'Settings' },
  zh: { 'home.tabs': '设置' },
};
