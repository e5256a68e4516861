#include "tagwire/tags/tags.hpp"

#include <fmt/format.h>

#include <exception>

#include "tagwire/core/protocol.hpp"
#include "tagwire/tags/conversion.hpp"
#include "tagwire/utils/logging.hpp"

namespace tagwire {
namespace {

constexpr std::size_t BLANK_RECORD_LENGTH = 24;
constexpr std::size_t BLANK_UID_LENGTH = 10;
constexpr std::size_t DECIMAL_RECORD_LENGTH = 36;
constexpr std::size_t DECIMAL_OCTAL_LENGTH = 15;
constexpr std::size_t SHOWN_RECORD_LENGTH = 16;

}  // namespace

std::string BaseTag::uid() const {
    if (!cached_uid_) cached_uid_ = extract_uid();
    if (cached_uid_ && !cached_uid_->empty()) return *cached_uid_;
    return "UNKNOWN_" + raw_data_.substr(0, SHOWN_RECORD_LENGTH);
}

std::string BaseTag::to_string() const { return fmt::format("{}({})", tag_type(), uid()); }

std::string BaseTag::debug_string() const {
    return fmt::format("{}(uid='{}', raw_data='{}')", class_name(), uid(), raw_data());
}

std::optional<std::string> BlankTag::extract_uid() const {
    static const auto logger = get_logger("tags.blank");
    try {
        const std::string digits = raw_uid_digits_to_full_octal(raw_data(), BLANK_RECORD_LENGTH);
        if (digits.size() < BLANK_UID_LENGTH) return std::nullopt;
        return digits.substr(0, BLANK_UID_LENGTH);
    } catch (const std::exception& e) {
        logger->debug("Error in blank tag extraction: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> DecimalTag::extract_uid() const {
    static const auto logger = get_logger("tags.decimal");
    try {
        logger->debug("Processing decimal tag with raw data: {}", raw_data());
        const std::string full_octal_uid =
            raw_uid_digits_to_full_octal(raw_data(), DECIMAL_RECORD_LENGTH);
        logger->debug("Full octal UID: {}", full_octal_uid);
        if (full_octal_uid.empty()) return std::nullopt;
        if (full_octal_uid.front() != '1') {
            logger->debug("Not a decimal tag - doesn't start with '1': {}", full_octal_uid);
            return std::nullopt;
        }
        const std::string decimal_octal = full_octal_uid.substr(0, DECIMAL_OCTAL_LENGTH);
        logger->debug("Decimal octal (15 digits): {}", decimal_octal);
        std::string decimal_uid = full_octal_to_decimal_uid(decimal_octal);
        logger->debug("Final decimal UID: {}", decimal_uid);
        return decimal_uid;
    } catch (const std::exception& e) {
        logger->error("Error in decimal tag extraction: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> WrittenTag::extract_uid() const {
    return "WRITTEN_" + raw_data().substr(0, SHOWN_RECORD_LENGTH);
}

std::unique_ptr<BaseTag> make_tag(std::uint8_t event_type, std::string raw_data) {
    switch (static_cast<EventTypes>(event_type)) {
        case EventTypes::TAG_NRVN2_DECIMAL_FULL:
            return std::make_unique<DecimalTag>(std::move(raw_data));
        case EventTypes::TAG_NRVN2_BLANK_FULL:
            return std::make_unique<BlankTag>(std::move(raw_data));
        case EventTypes::TAG_NRVN2_WRITTEN_FULL:
            return std::make_unique<WrittenTag>(std::move(raw_data));
        default:
            return nullptr;
    }
}

}  // namespace tagwire
