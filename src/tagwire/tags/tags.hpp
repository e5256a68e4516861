#pragma once
// The kinds of tag the reader reports, each decoding its record into the tag's UID.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tagwire {

class BaseTag {
  public:
    // The record: the event data after its type byte, without the checksum, in upper case.
    explicit BaseTag(std::string raw_data) : raw_data_(std::move(raw_data)) {}
    virtual ~BaseTag() = default;

    const std::string& raw_data() const { return raw_data_; }
    // Never empty: "UNKNOWN_" and the record's first 16 characters when it cannot be decoded.
    std::string uid() const;
    // The kind's decoding: none when the record cannot be decoded. Never throws.
    virtual std::optional<std::string> extract_uid() const = 0;
    // "BLANK", "DECIMAL" or "WRITTEN".
    virtual std::string_view tag_type() const = 0;

    // e.g. DECIMAL(175304202)
    std::string to_string() const;
    // e.g. DecimalTag(uid='175304202', raw_data='0100...')
    std::string debug_string() const;

  protected:
    virtual std::string_view class_name() const = 0;

  private:
    std::string raw_data_;
    mutable std::optional<std::string> cached_uid_;  // a failed decoding is tried again
};

// 10 digits.
class BlankTag : public BaseTag {
  public:
    using BaseTag::BaseTag;
    std::optional<std::string> extract_uid() const override;
    std::string_view tag_type() const override { return "BLANK"; }

  protected:
    std::string_view class_name() const override { return "BlankTag"; }
};

// The 14 octal digits after a leading 1, in decimal.
class DecimalTag : public BaseTag {
  public:
    using BaseTag::BaseTag;
    std::optional<std::string> extract_uid() const override;
    std::string_view tag_type() const override { return "DECIMAL"; }

  protected:
    std::string_view class_name() const override { return "DecimalTag"; }
};

// "WRITTEN_" and the record's first 16 characters.
class WrittenTag : public BaseTag {
  public:
    using BaseTag::BaseTag;
    std::optional<std::string> extract_uid() const override;
    std::string_view tag_type() const override { return "WRITTEN"; }

  protected:
    std::string_view class_name() const override { return "WrittenTag"; }
};

// The tag of the kind an event type reports (0x51 blank, 0x52 written, 0x53 decimal); none
// for any other type.
std::unique_ptr<BaseTag> make_tag(std::uint8_t event_type, std::string raw_data);

}  // namespace tagwire
