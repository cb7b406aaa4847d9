#include "director_rules/text_rules.h"

namespace velkaro::director {

void run_text_rules(std::vector<DirSeg>& /*segs*/, std::string_view /*style*/, std::string_view /*lang*/,
                    std::string_view /*persona*/, std::string_view /*my_class*/, std::string_view /*game_ver*/,
                    const TextRulesEvidence& /*evidence*/, std::vector<std::string>& /*log*/) {}

}  // namespace velkaro::director
