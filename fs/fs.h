#pragma once
// Placeholder until the FS link lands: the interface the core relies on.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "core/worker_base.h"

namespace kkt {

class FsLink {
public:
    bool isOpen() const { return false; }
    const std::string& lastText() const { return lastText_; }

private:
    std::string lastText_;
};

class FsFiscalWorker : public BaseWorker {
public:
    using BaseWorker::BaseWorker;
    virtual CoreApiResult exec(CoreWorker& core, const CoreTransaction& t);
};

}  // namespace kkt
