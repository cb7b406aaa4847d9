// Keeping the display and the system awake while a recording runs. A stand-in here: it
// counts the requests and says in its log line that it is one.
#pragma once

namespace velkaro::platform {

// Asks that neither the display nor the system sleeps until the matching release.
void keep_awake_acquire();
void keep_awake_release();
// Whether a request is held now.
bool keep_awake_held();

}  // namespace velkaro::platform
