// The steps an export names in its progress events ("export-progress"), in English. The
// editor page words each one in its own language by the text's start, so every step the
// export can send is listed here and nowhere else (the page's tests read this list).
#pragma once

namespace velkaro::exporting::steps {

// Formatted with the segment's number and the count of segments.
inline constexpr const char* kRenderingSegment = "Rendering segment {}/{}...";
// Segments rendered side by side: the first and the last under way, and the count.
inline constexpr const char* kRenderingSegments = "Rendering segments {}-{}/{}...";
inline constexpr const char* kHighlights = "Compositing highlight FX...";
inline constexpr const char* kJoining = "Joining segments...";
inline constexpr const char* kTransitions = "Applying transitions...";
inline constexpr const char* kInsertingClips = "Inserting clips...";
inline constexpr const char* kMixing = "Mixing audio & overlays...";
inline constexpr const char* kOutro = "Appending outro...";
inline constexpr const char* kCover = "Adding cover...";
inline constexpr const char* kFinishing = "Finishing up...";

}  // namespace velkaro::exporting::steps
