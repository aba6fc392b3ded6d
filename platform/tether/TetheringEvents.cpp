#include "tether/TetheringEvents.h"

namespace zorvinka::tether {
namespace {

struct ResultNames {
    const char* words;
    const char* code;
};

ResultNames NamesOf(TPairingResult result)
{
    switch (result) {
    case TPairingResult::Paired:
        return {"paired", "paired"};
    case TPairingResult::PinRefused:
        return {"the PIN was refused", "pin"};
    case TPairingResult::Busy:
        return {"refused for the moment", "busy"};
    case TPairingResult::Locked:
        return {"locked after repeated failures", "locked"};
    case TPairingResult::Version:
        return {"another protocol version", "version"};
    case TPairingResult::NoAnswer:
        return {"no answer", "timeout"};
    case TPairingResult::Cancelled:
        return {"cancelled", "cancelled"};
    }
    return {"?", "?"};
}

}  // namespace

const char* PairingResultWords(TPairingResult result) { return NamesOf(result).words; }
const char* PairingResultCode(TPairingResult result) { return NamesOf(result).code; }

}  // namespace zorvinka::tether
