// Daily mode: the all-day recorder, the day browser and the daily window itself.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/daily.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/daily.js';

export const dailyRecordPlan = () => invoke('daily_record_plan');
export const dailyRecordStart = shaped.dailyRecordStart((args) => invoke('daily_record_start', args));
export const dailyRecordStop = () => invoke('daily_record_stop');
export const dailyRecordStatus = () => invoke('daily_record_status');
export const dailyDates = () => invoke('daily_dates');
export const dailyBeats = (date, lang) => invoke('daily_beats', { date, lang });
export const dailyFrame = (date, unixMs, maxW) => invoke('daily_frame', { date, unixMs, maxW });
export const dailyStory = (date, lang) => invoke('daily_story', { date, lang });
export const dailySetLabel = (date, startMs, endMs, label) => invoke('daily_set_label', { date, startMs, endMs, label });
export const dailyLabelStats = () => invoke('daily_label_stats');
export const dailySteps = (date, startMs, endMs, lang) => invoke('daily_steps', { date, startMs, endMs, lang });
export const dailySaveSkill = (name, markdown, steps) => invoke('daily_save_skill', { name, markdown, steps });
export const dailyExtract = (date, startMs, endMs, name) => invoke('daily_extract', { date, startMs, endMs, name });
export const hideDailyWindow = () => invoke('hide_daily_window');
export const showDailyWindow = () => invoke('show_daily_window');
export const toggleDailyMode = () => invoke('toggle_daily_mode');
export const setDailyModeClickthrough = (clickthrough) => invoke('set_daily_mode_clickthrough', { payload: clickthrough });
export const reassertTopmost = () => invoke('reassert_topmost');

// What the notes window over the daily window shows (pages/daily/notes.jsx).
export const setDailyNotes = (notes) => invoke('set_daily_notes', { payload: notes });
export const getDailyNotes = () => invoke('get_daily_notes');
export const penLog = (payload) => invoke('pen_log', { payload });
// The calling window's shape and its repaint (see pages/daily/surface.js).
export const setWindowShape = (shape) => invoke('set_window_shape', { payload: shape });
export const isDesktopComposited = () => invoke('is_desktop_composited');
export const dailySegments = (date) => invoke('daily_segments', { date });
export const repaintWindow = () => invoke('repaint_window');
// The calling window takes the keyboard (a text box of an overlay page) or gives it back.
export const setKeyboardFocus = shaped.setKeyboardFocus((args) => invoke('set_keyboard_focus', args));
// Every key goes to the calling window (a snip over the desktop), the focus left where it is, or is let go.
export const setKeyboardGrab = shaped.setKeyboardGrab((args) => invoke('set_keyboard_grab', args));
