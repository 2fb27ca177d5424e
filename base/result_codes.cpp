/*
 * Looks a code up in a table expanded from KKT_RESULT_CODES, with generic answers for the rest.
 */
#include "base/result_codes.h"

namespace kkt {
namespace {

constexpr ResultCodeInfo kTable[] = {
#define KKT_RESULT_CODE_INFO_(name, number, meaning) {number, #name, meaning},
    KKT_RESULT_CODES(KKT_RESULT_CODE_INFO_)
#undef KKT_RESULT_CODE_INFO_
};

}  // namespace

ResultCodeInfo describeResult(std::uint16_t c) {
    for (const auto& e : kTable)
        if (e.code == c) return e;
    // 0x53D is 0x500 + 61; 0x500 itself, error number 0, falls through to Unknown.
    if (c > 0x500 && c <= 0x53D) return {c, "FsError", "The FS answered with an error number"};
    return {c, "Unknown", "Not a result code of the register"};
}

}  // namespace kkt
