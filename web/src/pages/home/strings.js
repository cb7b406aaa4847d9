export default {
  en: {
    'home.tabs': 'Settings',
    'home.notice.settingsReset': 'Your settings could not be read (the file was damaged) and were reset to their defaults. The damaged file is kept as {path}.',
    'home.notice.settingsKept': 'Your settings file {path} could not be read ({reason}). The program runs with default settings and leaves the file as it is; changes made now are not saved.',
    'home.notice.noCrashProtection': 'This recording runs without crash protection: {folder} cannot be written ({reason}). If the program ends unexpectedly, the recording is not recovered at the next start.',
    'home.notice.exportLost': 'The last export of {video} was not finished, so its film was not made: {reason}. Export it again from the editor.',
  },
  zh: {
    'home.tabs': '设置',
    'home.notice.settingsReset': '设置文件已损坏，无法读取，所有设置已恢复为默认值。损坏的文件保留为 {path}。',
    'home.notice.settingsKept': '无法读取设置文件 {path}（{reason}）。程序以默认设置运行，不会改动该文件；现在做的更改不会被保存。',
    'home.notice.noCrashProtection': '这次录制没有崩溃保护：无法写入 {folder}（{reason}）。如果程序意外退出，下次启动时无法恢复这段录像。',
    'home.notice.exportLost': '上次导出 {video} 没有完成，影片没有生成：{reason}。请在编辑器里重新导出。',
  },
};
