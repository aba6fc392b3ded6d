// Received resources and their typed values.
#include "tether/TRemoteResource.h"

// Builds typed values through the From functions, each of which sets the type together with the
// one field that belongs to it. Asking for a string, integer or boolean of another kind gives an
// empty or zero result instead of an error.
std::string TResourceValue::AsString() const { return type_ == TResourceDataType::String ? text_ : std::string(); }

TResourceValue TResourceValue::FromString(std::string text)
{
    TResourceValue v;
    v.type_ = TResourceDataType::String;
    v.text_ = std::move(text);
    return v;
}

TResourceValue TResourceValue::FromInteger(std::int64_t value)
{
    TResourceValue v;
    v.type_ = TResourceDataType::Integer;
    v.integer_ = value;
    return v;
}

TResourceValue TResourceValue::FromBoolean(bool value)
{
    TResourceValue v;
    v.type_ = TResourceDataType::Boolean;
    v.integer_ = value ? 1 : 0;
    return v;
}

TResourceValue TResourceValue::FromStream(std::unique_ptr<TStream> stream)
{
    TResourceValue v;
    v.type_ = TResourceDataType::Stream;
    // A null stream and an empty one both leave stream_ null, while the type still says Stream;
    // callers must therefore test AsStream() for null.
    if (stream && stream->Size() > 0) {
        stream->SetPosition(0);
        v.stream_ = std::move(stream);
    }
    return v;
}

TRemoteResource::TRemoteResource(TRemoteResourceType type, std::string hint, TResourceValue value,
                                 TTetheringProfileInfo sender)
    : type_(type), hint_(std::move(hint)), value_(std::move(value)), sender_(std::move(sender))
{}
