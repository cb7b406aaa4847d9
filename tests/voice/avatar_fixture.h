// The talking-avatar tests: a local HTTPS stub of the provider, the endpoints that point
// at it, and the stages a generation reports.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_stub.h"
#include "util/json.h"
#include "voice/digital_human.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {

class AvatarTest : public VoiceTest {
protected:
    velkaro::test::StubServer server{/*tls=*/true};
    std::mutex m;
    std::vector<std::string> stages;

    // The endpoints with the provider's base address `base_key` at `base`, trusting the
    // stub's certificate and polling every 10 ms.
    AvatarEndpoints endpoints_at(const char* base_key, const std::string& base) {
        auto ep = avatar_endpoints(Json{{base_key, base}, {"extraCaFile", velkaro::test::test_certificate().cert.string()}});
        ep.poll_interval = std::chrono::milliseconds(10);
        ep.dashscope_poll_interval = std::chrono::milliseconds(10);
        return ep;
    }

    // A request of a photo `photo` holding `photo_bytes` and a tone of `seconds` in
    // `narration`, both written afresh in the home folder, saving into the videos folder.
    DhRequest request_of(const std::string& photo, const std::string& photo_bytes, const std::string& narration,
                         int seconds) {
        touch(home / photo, photo_bytes);
        write_tone(home / narration, seconds);
        DhRequest r;
        r.photo_path = (home / photo).string();
        r.audio_path = (home / narration).string();
        r.out_dir = videos.string();
        return r;
    }

    DhReporter reporter() {
        return [this](const std::string& s) {
            std::lock_guard lock(m);
            stages.push_back(s);
        };
    }
};

}  // namespace velkaro::voice::test
