// The IPC commands of media stitching, proxies and audio tools. Start-up calls
// `register_media_commands` once, after the command registry exists.
#pragma once

namespace velkaro::media {

void register_media_commands();

}  // namespace velkaro::media
