// One send per item; a failure is reported and the next item still goes.
#include "SendPlayer.h"

#include "PathText.h"

#include "JsonLine.h"
#include "tether/Stream.h"
#include "tether/TTetheringAppProfile.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace zorvinka::peer {

std::size_t SendPlayer::Play(const TTetheringProfileInfo& target) const
{
    std::size_t failed = 0;
    for (const SendItem& item : items_) {
        const bool stream = item.kind == SendItem::Kind::File;
        std::uint64_t bytes = 0;
        bool ok = false;
        const auto start = std::chrono::steady_clock::now();
        try {
            switch (item.kind) {
            case SendItem::Kind::Text:
                bytes = item.text.size();
                ok = profile_.SendString(target, item.description, item.text);
                break;
            case SendItem::Kind::Number:
                bytes = sizeof(std::int64_t);
                ok = profile_.SendInteger(target, item.description, item.number);
                break;
            case SendItem::Kind::Bool:
                bytes = 1;
                ok = profile_.SendBoolean(target, item.description, item.flag);
                break;
            case SendItem::Kind::File: {
                TFileStream file(Utf8(item.path), TFileMode::OpenRead);
                bytes = static_cast<std::uint64_t>(file.Size());
                ok = profile_.SendStream(target, item.description, file);
                break;
            }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zorvinka-peer: sending '%s' failed: %s\n", item.description.c_str(), e.what());
            ok = false;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        JsonLine("sent")
            .Add("kind", stream ? "stream" : "text")
            .Add("hint", item.description)
            .Add("ok", ok)
            .Add("bytes", bytes)
            .Add("ms", static_cast<std::int64_t>(elapsed.count()))
            .Emit();
        failed += ok ? 0 : 1;
    }
    return failed;
}

}  // namespace zorvinka::peer
