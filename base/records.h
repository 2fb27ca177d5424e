#pragma once
// The records that carry one host command through the system.
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace kkt {

class CoreTransaction {
  public:
    CoreTransaction() = default;
    CoreTransaction(std::uint16_t code, std::uint32_t id, Bytes data = {})
        : code_(code), id_(id), data_(std::move(data)) {}

    std::uint16_t code() const { return code_; }
    std::uint32_t id() const { return id_; }
    const Bytes& data() const { return data_; }
    void setId(std::uint32_t id) { id_ = id; }

    // Gives a transaction with id 0 the CRC-32 id of its content, the time
    // given (seconds) and two pseudo-random bytes; a non-zero id stays.
    // Returns the id.
    std::uint32_t generateId(std::uint32_t now);

    bool operator==(const CoreTransaction&) const = default;

  private:
    std::uint16_t code_ = 0;
    std::uint32_t id_ = 0;
    Bytes data_;
};

class CoreApiResult {
  public:
    CoreApiResult() = default;
    explicit CoreApiResult(std::uint16_t code) : code_(code) {}
    explicit CoreApiResult(ResultCode code) : code_(kkt::code(code)) {}
    CoreApiResult(std::uint16_t code, Bytes data) : code_(code), data_(std::move(data)) {}
    CoreApiResult(ResultCode code, Bytes data) : code_(kkt::code(code)), data_(std::move(data)) {}
    explicit CoreApiResult(Status status) : code_(kkt::code(status)) {}

    std::uint16_t code() const { return code_; }
    std::uint32_t id() const { return id_; }
    const Bytes& data() const { return data_; }
    void setCode(std::uint16_t c) { code_ = c; }
    void setCode(ResultCode c) { code_ = kkt::code(c); }
    void setId(std::uint32_t id) { id_ = id; }
    void setData(Bytes d) { data_ = std::move(d); }

    bool operator==(const CoreApiResult&) const = default;

  private:
    std::uint16_t code_ = kkt::code(ResultCode::NotExecuted);
    std::uint32_t id_ = 0;
    Bytes data_;
};

}  // namespace kkt
