export default {
  en: {
    'allDaySign.on': 'Recording all day',
  },
  zh: {
    'allDaySign.on': '正在全天录制',
  },
};
