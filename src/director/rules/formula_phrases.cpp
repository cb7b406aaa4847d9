// The stock phrase lists A and B of narration.
#include "director/rules/formula_phrases.h"

#include "util/protected.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kListA, "不得不说", "只能说", "可以说是", "教科书级", "名场面", "这波操作", "稳如老狗",
                   "血赚不亏", "操作拉满", "一气呵成", "行云流水", "干净利落", "说时迟那时快", "有惊无险",
                   "命悬一线", "史诗级");
VK_WORD_LIST_VIEW(kListAView, kListA);
VK_PROTECTED_WORDS(kListB, "好戏才刚刚开始", "让我们拭目以待", "故事还在继续", "未完待续", "敬请期待",
                   "精彩还在后面", "一切才刚刚开始", "接下来会发生什么", "且看下回分解", "我们继续往下看");
VK_WORD_LIST_VIEW(kListBView, kListB);

}  // namespace

std::span<const std::string_view> formula_phrases_a() { return kListAView.get(); }
std::span<const std::string_view> formula_phrases_b() { return kListBView.get(); }

}  // namespace velkaro::director
