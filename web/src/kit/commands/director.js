// The director's commands: scan, game facts, preparation, prompts, rule passes, slot
// fitting, trims, voicing and the film check. Most take one request record under
// `payload`; the scan, beats, reel, voicing, trace, combat-log and quest-panel commands
// take named keys. Replies and error texts are the back end's own.
import { invoke } from '../bridge.js';

const p = (name) => (payload) => invoke(name, { payload });

// The lenient reader of a model's reply (prose, code fences, truncation).
export const directorParseJson = (raw) => invoke('director_parse_json', { payload: { raw } });

// Scan and helpers.
export const aiDirectorScan = ({ videoPath, wantKeyframes, dense, keepRanges, dropChat }) =>
  invoke('ai_director_scan', { videoPath, wantKeyframes, dense, keepRanges, dropChat });
export const planFullFrames = (videoPath) => invoke('plan_full_frames', { videoPath });
export const beatExtract = (videoPath) => invoke('beat_extract', { videoPath });
export const highlightReelSelect = ({ videoPath, targetSecs, userEvents, userSpeedRanges, cardReserveSecs, srcWindow }) =>
  invoke('highlight_reel_select', { videoPath, targetSecs, userEvents, userSpeedRanges, cardReserveSecs, srcWindow });
export const directorWatchVideo = p('director_watch_video');

// Game facts.
export const wowRecordingCheck = p('wow_recording_check');
export const recordingUsedProcess = p('recording_used_process');
export const parseGameCombatLog = ({ logPath, baseSystemTimeMs, videoDurationMs, playerName, gameType, tzOffsetMinutes, videoPath }) =>
  invoke('parse_game_combat_log', { logPath, baseSystemTimeMs, videoDurationMs, playerName, gameType, tzOffsetMinutes, videoPath });
export const findQuestPanels = ({ videoPath, keep, offsetMs }) => invoke('find_quest_panels', { videoPath, keep, offsetMs });
export const questPanelsCached = ({ videoPath, offsetMs }) => invoke('quest_panels_cached', { videoPath, offsetMs });
export const findLootLog = p('find_loot_log');
export const lootLogFacts = p('loot_log_facts');
export const questRouteFact = p('quest_route_fact');
export const questStepNamesPrompt = p('quest_step_names_prompt');
export const questStepNamesApply = p('quest_step_names_apply');

// Preparation and slot fitting.
export const directorPrepare = p('director_prepare');
export const directorObjectiveState = p('director_objective_state');
export const directorStaleClaims = p('director_stale_claims');
export const directorFitSlots = p('director_fit_slots');
export const directorOverlongPrompt = p('director_overlong_prompt');

// Prompts.
export const directorPlan = p('director_plan');
export const directorDraftMeta = p('director_draft_meta');
export const directorStoryPlanPrompt = p('director_story_plan_prompt');
export const directorStoryWindows = p('director_story_windows');
export const directorHookPrompt = p('director_hook_prompt');
export const directorHookKind = p('director_hook_kind');
export const directorOpenerPrompt = p('director_opener_prompt');
export const directorStateNote = p('director_state_note');
export const directorWindowPrompt = p('director_window_prompt');
export const directorRetrySuffix = p('director_retry_suffix');
export const directorBuildPrompt = p('director_build_prompt');
export const directorMonologuePrompt = p('director_monologue_prompt');
export const directorMonologueRepairPrompt = p('director_monologue_repair_prompt');
export const directorReviewPrompt = p('director_review_prompt');
export const directorLessonPrompt = p('director_lesson_prompt');
export const directorEndingCallback = p('director_ending_callback');
export const directorEndingLands = p('director_ending_lands');
export const directorPersonaRefPrompt = p('director_persona_ref_prompt');
export const directorSaveTrace = (path, text) => invoke('director_save_trace', { path, text });

// Beat sheet.
export const directorBeatSheet = p('director_beat_sheet');
export const directorBeatWriterPrompt = p('director_beat_writer_prompt');
export const directorBeatCheck = p('director_beat_check');
export const directorBeatCriticPrompt = p('director_beat_critic_prompt');
export const directorBeatRevisePrompt = p('director_beat_revise_prompt');
export const directorBeatCompare = p('director_beat_compare');
export const directorBeatFinalize = p('director_beat_finalize');

// Rule passes.
export const directorTextRules = p('director_text_rules');
export const directorPostprocess = p('director_postprocess');
export const directorUnsplit = p('director_unsplit');
export const directorUncoveredEvents = p('director_uncovered_events');
export const directorTeachSteps = p('director_teach_steps');
export const directorApplyReview = p('director_apply_review');
export const directorMonologueSegments = p('director_monologue_segments');
export const directorMonologueRepairApply = p('director_monologue_repair_apply');
export const directorNarrativeReport = p('director_narrative_report');
export const directorFocusFix = p('director_focus_fix');
export const directorFocusLands = p('director_focus_lands');

// Trims.
export const directorTrimPrompt = p('director_trim_prompt');
export const directorApplyTrim = p('director_apply_trim');
export const directorTrimReviewPrompt = p('director_trim_review_prompt');
export const directorApplyTrimReview = p('director_apply_trim_review');

// Voicing.
export const directorVoiceNarration = ({ videoPath, segments, engine, voice, sid, speed, emotion, lang, cloud }) =>
  invoke('director_voice_narration', { videoPath, segments, engine, voice, sid, speed, emotion, lang, cloud });
export const cancelVoiceNarration = () => invoke('cancel_voice_narration', {});
// The rate the voice speaks at, measured once per voice: {perSecond, unit, cached}.
export const directorSpeakingRate = ({ videoPath, engine, voice, sid, speed, lang, cloud }) =>
  invoke('director_speaking_rate', { videoPath, engine, voice, sid, speed, lang, cloud });
export const directorRetimeTake = (path, tempo) => invoke('director_retime_take', { payload: { path, tempo } });

// Film check.
export const filmPrecheck = p('film_precheck');
export const filmCheck = p('film_check');
export const filmReviewPrompt = p('film_review_prompt');
