// The kinds of long work the window runs, its own and the link manager's:
// each has its step in the progress window, and only some can be cancelled.
#pragma once

namespace zorvinka::app {

enum class WorkKind {
    Packing,      // files and bytes; can be cancelled
    Sending,      // bytes; can be cancelled until the last byte is out
    SendingText,  // a short message to the partner
    Connecting,
    Unpairing,
    Storing  // a received file goes to disk
};

inline bool CanBeCancelled(WorkKind kind) { return kind == WorkKind::Packing || kind == WorkKind::Sending; }

}  // namespace zorvinka::app
