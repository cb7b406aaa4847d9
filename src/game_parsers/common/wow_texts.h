// The openings of the WoW game-event descriptions that other modules recognise: the game-log
// parsers write them and the director's prompt parts test for them, so both use these.
#pragma once

#include <string_view>

namespace velkaro::game_parsers {

// The player's own casts: "施放: <spell>..." and the big cooldowns "开启大招: <spell>...".
inline constexpr std::string_view kWowCastLabel = "施放";
inline constexpr std::string_view kWowBigCastLabel = "开启大招";
inline constexpr std::string_view kWowCastPrefix = "施放: ";
inline constexpr std::string_view kWowBigCastPrefix = "开启大招: ";
// The player's death: "玩家死亡" and an optional bracketed place.
inline constexpr std::string_view kWowDeathText = "玩家死亡";
// A fight: "交战 <seconds> 秒(...)".
inline constexpr std::string_view kWowEngagePrefix = "交战 ";
// A zone entered: "进入:<zone>".
inline constexpr std::string_view kWowZonePrefix = "进入:";
// The client line the game-log reader puts first: "游戏版本:<flavour>".
inline constexpr std::string_view kWowClientPrefix = "游戏版本:";
inline constexpr std::string_view kWowClientRetail = "正式服";
inline constexpr std::string_view kWowClientTitan = "泰坦怀旧服";

}  // namespace velkaro::game_parsers
