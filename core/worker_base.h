#pragma once
// Workers carry the two device handles for one transaction. The printer and
// the FS link belong to the one CoreWorker and live for the whole process;
// every other worker only borrows them. Main thread only.
namespace kkt {

class Printer;
class FsLink;
class CoreWorker;

class BaseWorker {
  public:
    BaseWorker(Printer* printer, FsLink* fsLink) : printer_(printer), fsLink_(fsLink) {}
    virtual ~BaseWorker() = default;
    BaseWorker(const BaseWorker&) = delete;
    BaseWorker& operator=(const BaseWorker&) = delete;

    Printer* printer() const { return printer_; }
    FsLink* fsLink() const { return fsLink_; }

  private:
    Printer* printer_;
    FsLink* fsLink_;
};

}  // namespace kkt
