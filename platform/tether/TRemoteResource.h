// A resource received from a remote profile, as OnResourceReceived hands it
// over. Owned by the framework and valid only while the handler runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tether/Stream.h"
#include "tether/TetheringTypes.h"

enum class TResourceDataType {
    String = 0,
    Integer = 1,
    Boolean = 2,
    Stream = 3
};

class TResourceValue {
public:
    TResourceDataType DataType() const { return type_; }
    // The text of a string value; empty for every other kind.
    std::string AsString() const;
    std::int64_t AsInteger() const { return type_ == TResourceDataType::Integer ? integer_ : 0; }
    bool AsBoolean() const { return type_ == TResourceDataType::Boolean && integer_ != 0; }
    // The whole received content at position 0; null for empty content.
    TStream* AsStream() const { return stream_.get(); }

    static TResourceValue FromString(std::string text);
    static TResourceValue FromInteger(std::int64_t value);
    static TResourceValue FromBoolean(bool value);
    static TResourceValue FromStream(std::unique_ptr<TStream> stream);

private:
    TResourceDataType type_ = TResourceDataType::String;
    std::string text_;
    std::int64_t integer_ = 0;
    std::shared_ptr<TStream> stream_;
};

class TRemoteResource : public TObject {
public:
    TRemoteResource(TRemoteResourceType type, std::string hint, TResourceValue value, TTetheringProfileInfo sender);

    const std::string& Hint() const { return hint_; }
    TRemoteResourceType ResType() const { return type_; }
    const TResourceValue& Value() const { return value_; }
    // The remote profile that sent it.
    const TTetheringProfileInfo& Profile() const { return sender_; }

private:
    TRemoteResourceType type_;
    std::string hint_;
    TResourceValue value_;
    TTetheringProfileInfo sender_;
};
