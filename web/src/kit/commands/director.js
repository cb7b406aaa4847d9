// The director's commands: scan, game facts, preparation, prompts, rule passes, slot
// fitting, trims, voicing and the film check. Most take one request record under
// `payload`; the scan, beats, reel, voicing, trace, combat-log and quest-panel commands
// take named keys. Replies and error texts are the back end's own.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/director.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/director.js';

// The lenient reader of a model's reply (prose, code fences, truncation).
export const directorParseJson = (raw) => invoke('director_parse_json', { payload: { raw } });

// Scan and helpers.
export const aiDirectorScan = ({ videoPath, wantKeyframes, dense, keepRanges, dropChat }) => invoke('ai_director_scan', { videoPath, wantKeyframes, dense, keepRanges, dropChat });
export const planFullFrames = (videoPath) => invoke('plan_full_frames', { videoPath });
export const beatExtract = (videoPath) => invoke('beat_extract', { videoPath });
export const highlightReelSelect = ({ videoPath, targetSecs, userEvents, userSpeedRanges, cardReserveSecs, srcWindow }) => invoke('highlight_reel_select', { videoPath, targetSecs, userEvents, userSpeedRanges, cardReserveSecs, srcWindow });
export const directorWatchVideo = (payload) => invoke('director_watch_video', { payload });

// Game facts.
export const wowRecordingCheck = (payload) => invoke('wow_recording_check', { payload });
export const recordingUsedProcess = (payload) => invoke('recording_used_process', { payload });
export const parseGameCombatLog = ({ logPath, baseSystemTimeMs, videoDurationMs, playerName, gameType, tzOffsetMinutes, videoPath }) => invoke('parse_game_combat_log', { logPath, baseSystemTimeMs, videoDurationMs, playerName, gameType, tzOffsetMinutes, videoPath });
export const findQuestPanels = ({ videoPath, keep, offsetMs }) => invoke('find_quest_panels', { videoPath, keep, offsetMs });
export const questPanelsCached = ({ videoPath, offsetMs }) => invoke('quest_panels_cached', { videoPath, offsetMs });
export const findLootLog = (payload) => invoke('find_loot_log', { payload });
export const lootLogFacts = (payload) => invoke('loot_log_facts', { payload });
export const questRouteFact = (payload) => invoke('quest_route_fact', { payload });
export const questStepNamesPrompt = (payload) => invoke('quest_step_names_prompt', { payload });
export const questStepNamesApply = (payload) => invoke('quest_step_names_apply', { payload });

// Preparation and slot fitting.
export const directorPrepare = (payload) => invoke('director_prepare', { payload });
export const directorObjectiveState = (payload) => invoke('director_objective_state', { payload });
export const directorStaleClaims = (payload) => invoke('director_stale_claims', { payload });
export const directorFitSlots = (payload) => invoke('director_fit_slots', { payload });
export const directorOverlongPrompt = (payload) => invoke('director_overlong_prompt', { payload });

// Prompts.
export const directorPlan = (payload) => invoke('director_plan', { payload });
export const directorDraftMeta = (payload) => invoke('director_draft_meta', { payload });
export const directorStoryPlanPrompt = (payload) => invoke('director_story_plan_prompt', { payload });
export const directorStoryWindows = (payload) => invoke('director_story_windows', { payload });
export const directorHookPrompt = (payload) => invoke('director_hook_prompt', { payload });
export const directorHookKind = (payload) => invoke('director_hook_kind', { payload });
export const directorOpenerPrompt = (payload) => invoke('director_opener_prompt', { payload });
export const directorStateNote = (payload) => invoke('director_state_note', { payload });
export const directorWindowPrompt = (payload) => invoke('director_window_prompt', { payload });
export const directorRetrySuffix = (payload) => invoke('director_retry_suffix', { payload });
export const directorBuildPrompt = (payload) => invoke('director_build_prompt', { payload });
export const directorMonologuePrompt = (payload) => invoke('director_monologue_prompt', { payload });
export const directorMonologueRepairPrompt = (payload) => invoke('director_monologue_repair_prompt', { payload });
export const directorReviewPrompt = (payload) => invoke('director_review_prompt', { payload });
export const directorClaimCheck = (payload) => invoke('director_claim_check', { payload });
export const directorLessonPrompt = (payload) => invoke('director_lesson_prompt', { payload });
export const directorEndingCallback = (payload) => invoke('director_ending_callback', { payload });
export const directorEndingLands = (payload) => invoke('director_ending_lands', { payload });
export const directorPersonaRefPrompt = (payload) => invoke('director_persona_ref_prompt', { payload });
export const directorSaveTrace = (path, text) => invoke('director_save_trace', { path, text });

// Beat sheet.
export const directorBeatSheet = (payload) => invoke('director_beat_sheet', { payload });
export const directorBeatWriterPrompt = (payload) => invoke('director_beat_writer_prompt', { payload });
export const directorBeatCheck = (payload) => invoke('director_beat_check', { payload });
export const directorBeatCriticPrompt = (payload) => invoke('director_beat_critic_prompt', { payload });
export const directorBeatRevisePrompt = (payload) => invoke('director_beat_revise_prompt', { payload });
export const directorBeatCompare = (payload) => invoke('director_beat_compare', { payload });
export const directorBeatFinalize = (payload) => invoke('director_beat_finalize', { payload });

// Rule passes.
export const directorTextRules = (payload) => invoke('director_text_rules', { payload });
export const directorPostprocess = (payload) => invoke('director_postprocess', { payload });
export const directorUnsplit = (payload) => invoke('director_unsplit', { payload });
export const directorUncoveredEvents = (payload) => invoke('director_uncovered_events', { payload });
export const directorTeachSteps = (payload) => invoke('director_teach_steps', { payload });
export const directorApplyReview = (payload) => invoke('director_apply_review', { payload });
export const directorMonologueSegments = (payload) => invoke('director_monologue_segments', { payload });
export const directorMonologueRepairApply = (payload) => invoke('director_monologue_repair_apply', { payload });
export const directorNarrativeReport = (payload) => invoke('director_narrative_report', { payload });
export const directorFocusFix = (payload) => invoke('director_focus_fix', { payload });
export const directorFocusLands = (payload) => invoke('director_focus_lands', { payload });

// Trims.
export const directorTrimPrompt = (payload) => invoke('director_trim_prompt', { payload });
export const directorApplyTrim = (payload) => invoke('director_apply_trim', { payload });
export const directorTrimReviewPrompt = (payload) => invoke('director_trim_review_prompt', { payload });
export const directorApplyTrimReview = (payload) => invoke('director_apply_trim_review', { payload });

// Voicing.
export const directorVoiceNarration = ({ videoPath, segments, engine, voice, sid, speed, emotion, lang, cloud }) => invoke('director_voice_narration', { videoPath, segments, engine, voice, sid, speed, emotion, lang, cloud });
export const cancelVoiceNarration = shaped.cancelVoiceNarration((args) => invoke('cancel_voice_narration', args));
export const directorPruneTakes = (videoPath, keep) => invoke('director_prune_takes', { videoPath, keep });
// The rate the voice speaks at, measured once per voice: {perSecond, unit, cached}.
export const directorSpeakingRate = ({ videoPath, engine, voice, sid, speed, lang, cloud }) => invoke('director_speaking_rate', { videoPath, engine, voice, sid, speed, lang, cloud });
export const directorRetimeTake = (path, tempo) => invoke('director_retime_take', { payload: { path, tempo } });

// Film check.
export const filmPrecheck = (payload) => invoke('film_precheck', { payload });
export const filmCheck = (payload) => invoke('film_check', { payload });
export const filmReviewPrompt = (payload) => invoke('film_review_prompt', { payload });
