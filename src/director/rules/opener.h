// The opening line of a narration plan: placing it and giving it the time it needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"

namespace velkaro::director {

// Seconds the opener text takes to speak, margin included (characters at 4.2/s for CJK
// text or a zh/ja/ko `lang`, else words at 2.6/s; plus 0.4 s).
double opener_speech_need(std::string_view text, std::string_view lang);

// Removes the segments with a blank narration that start strictly between low and
// high − 0.000001. Segments that carry narration stay, muted or not.
void drop_silent_between(std::vector<DirSeg>& segs, double low, double high);

// Ends the opener segment when its text is spoken and closes the silence up to the next
// voiced segment (moving it, or filling the gap with a silent segment when it is anchored).
void fit_opener_slot(std::vector<DirSeg>& segs, std::size_t opener_pos, std::string_view opener,
                     std::string_view lang, std::vector<std::string>& log);

// The opener stages: the "game_musing" opener, the opener by kind (hook or "user"), and the
// musing opener's slot.
void place_opener(const PostprocessReq& req, std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director
