#pragma once
// Pseudo-terminals for the emulators, the host client and the tests.
#include <optional>
#include <string>

namespace kkt::tools {

class Pty {
  public:
    // Opens a master/slave pair with the slave in raw mode. A slave handle is
    // kept open so the master never sees a hang-up while the peer reopens.
    static std::optional<Pty> create(std::string* error = nullptr);
    Pty(Pty&& other) noexcept;
    Pty& operator=(Pty&& other) noexcept;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty();

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Makes path a symbolic link to the slave (replacing an old link, making
    // parent folders); the link is removed again when the Pty is destroyed.
    bool linkTo(const std::string& path, std::string* error = nullptr);
    const std::string& link() const { return link_; }

  private:
    Pty() = default;
    void release();
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string link_;
};

}  // namespace kkt::tools
