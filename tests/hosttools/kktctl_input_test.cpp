// kktctl's bad input: a message naming the field, exit code 2, and not one
// byte on the port. The port is a pty whose far end nobody answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/pty.h"
#include "tools/hostclient/hostclient.h"

namespace {

// What one run of the tool left behind. The exit stays -1 when the command could not be started or
// did not end normally, so it matches no exit code the tests expect.
struct CtlRun {
    int exit = -1;
    std::string output;
};

// Runs the tool to its end through the shell and gathers what it printed. The input goes into a
// temporary file whose path replaces the first FILE in the command; arguments without FILE leave
// that file unused.
CtlRun kktctl(const std::string& port, const std::string& args, const std::string& input) {
    // The process id keeps test processes running side by side apart. Runs within one process
    // reuse the name, so they must follow one another.
    const auto file = std::filesystem::temp_directory_path() /
                      ("kktctl-input-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before the tool starts.
    std::ofstream(file) << input;
    std::string command = std::string(KKT_KKTCTL) + " --port " + port + " " + args;
    const auto at = command.find("FILE");
    if (at != std::string::npos) command.replace(at, 4, file.string());
    CtlRun r;
    // Errors join the normal output, so a message is found whichever stream it took. The empty
    // standard input means a tool that tried to read from it would get end of file instead of
    // waiting on the terminal.
    if (FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) r.output += buf.data();
        // Waits for the command to finish, so a caller that looks at the port afterwards sees all
        // that the run wrote.
        int status = ::pclose(p);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(file);
    return r;
}

// Counts and removes what has reached the pty's master side, stopping once 50 ms pass with nothing
// new. An untouched port therefore costs one 50 ms wait, and since the bytes are taken out, one
// case's output is not counted again in the next.
std::size_t bytesWaiting(int fd) {
    std::size_t n = 0;
    pollfd p{fd, POLLIN, 0};
    std::array<char, 256> buf{};
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        ssize_t got = ::read(fd, buf.data(), buf.size());
        // With the slave side closed the read may fail instead of giving bytes; either way there
        // is nothing more to count.
        if (got <= 0) break;
        n += static_cast<std::size_t>(got);
    }
    return n;
}

// All cases share one pty, and each starts its own process on it, one after the other.
TEST(KktctlInput, BadInputNamesTheFieldExitsTwoAndSendsNothing) {
    auto pty = kkt::tools::Pty::create();
    ASSERT_TRUE(pty);
    const std::string item = R"({"name": "Хлеб", "price": "45.90", "vat": "10%"})";
    // The extra text lands after the items array, inside the outer object, so it has to begin with
    // its own comma.
    auto receipt = [&](const std::string& itemJson, const std::string& extra = "") {
        return R"({"kind": "sale", "items": [)" + itemJson + "]" + extra + "}";
    };
    // Each input has one thing wrong, so the message can be tied to it. The shared item costs
    // 45.90, which is why a cash payment of 40.00 does not add up. The 40-bit field ends at
    // 1099511627775 kopecks, or 10995116277.75: a price of 11000000000.00 is just past it, while
    // two items of 6000000000.00 fit singly and fail only as a total of 12000000000.00.
    struct Case {
        const char* what;
        std::string args;
        std::string input;
        std::string mentions;  // the field or the fault the message names
    } cases[] = {
        {"malformed JSON", "receipt FILE", R"({"kind": "sale", "items": [)", "malformed JSON"},
        {"unknown key", "receipt FILE", receipt(item, R"(, "colour": "red")"), "colour"},
        {"unknown item key", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "1.00", "vat": "20%", "size": 3})"), "items[0].size"},
        {"three decimals", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "12.505", "vat": "20%"})"), "items[0].price"},
        {"negative price", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "-1.00", "vat": "20%"})"), "items[0].price"},
        {"name too long", "receipt FILE",
         receipt(R"({"name": ")" + std::string(129, 'x') + R"(", "price": "1.00", "vat": "20%"})"),
         "items[0].name"},
        {"unknown VAT rate", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "1.00", "vat": "18%"})"), "items[0].vat"},
        {"kind out of range", "receipt FILE", R"({"kind": 9, "items": [)" + item + "]}", "kind"},
        {"payments do not add up", "receipt FILE",
         receipt(item, R"(, "payments": {"cash": "40.00"})"), "payments: add up to 40.00"},
        {"cash given short of the cash due", "receipt FILE",
         receipt(item, R"(, "payments": {"cash": "45.90", "cash_given": "40.00"})"),
         "payments.cash_given"},
        // Amounts beyond the 40-bit total field, in each place they occur.
        {"price beyond its field", "receipt FILE",
         receipt(R"({"name": "Яхта", "price": "11000000000.00", "vat": "22%"})"), "items[0].price"},
        {"price x quantity beyond the item sum", "receipt FILE",
         receipt(R"({"name": "Лес", "price": "1000000.00", "quantity": "20000", "vat": "22%"})"),
         "items[0].price: price x quantity"},
        {"total beyond its field", "receipt FILE",
         receipt(R"({"name": "А", "price": "6000000000.00", "vat": "22%"},
                    {"name": "Б", "price": "6000000000.00", "vat": "22%"})"),
         "items: the total"},
        {"payment beyond its field", "receipt FILE",
         receipt(item, R"(, "payments": {"cash": "45.90", "cashless": "20000000000.00"})"),
         "payments.cashless"},
        {"unknown unit", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "1.00", "vat": "22%", "unit": "пуд"})"),
         "items[0].unit"},
        {"four decimal places of quantity", "receipt FILE",
         receipt(R"({"name": "Чай", "price": "1.00", "vat": "22%", "quantity": "0.0001"})"),
         "items[0].quantity"},
        {"no items", "receipt FILE", R"({"kind": "sale", "items": []})", "items"},
        {"correction without its basis", "correction FILE", receipt(item), "correction"},
        {"registration without a place", "register FILE",
         R"({"inn": "7707083893", "reg_number": "0000000001054223", "tax_systems": ["osn"],
             "user": "ООО Ромашка", "address": "г. Москва"})",
         "place"},
        {"registration INN of letters", "register FILE",
         R"({"inn": "77070838AB", "reg_number": "0000000001054223", "tax_systems": ["osn"],
             "user": "У", "address": "А", "place": "М"})",
         "inn"},
        {"cash with three decimals", "cash in 12.345", "", "AMOUNT"},
        {"negative cash", "cash out -- -5.00", "", "AMOUNT"},
        {"archive number 0", "archive 0", "", "N"},
        {"serial with a letter", "serial 12345A", "", "SERIAL"},
        {"cashier out of range", "cashier write 21 --name A --password 1 --rights 1", "", "21"},
        {"setting number out of range", "setting read 300", "", "300"},
        {"clock not ISO", "clock --set 18.12.2026", "", "--set"},
        {"unknown command", "dance", "", "dance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CtlRun r = kktctl(pty->slavePath(), c.args, c.input);
        // The output is shown on a mismatch, as the exit code alone would not tell which check
        // refused the input.
        EXPECT_EQ(r.exit, 2) << r.output;
        EXPECT_NE(r.output.find(c.mentions), std::string::npos) << r.output;
        EXPECT_LT(r.output.size(), 600u) << "a short message, not the whole help";
        EXPECT_EQ(bytesWaiting(pty->master()), 0u) << "nothing may be sent";
    }
}

// The command itself is well formed, so the refusal comes from the port and not from the input
// checks; exit code 8 keeps it apart from the 2 of bad input.
TEST(KktctlInput, APortHeldByAnotherProgramIsBusyAndNothingIsSent) {
    auto pty = kkt::tools::Pty::create();
    ASSERT_TRUE(pty);
    // The holder has to live until the end of the test: it is what keeps the port taken while the
    // tool runs.
    auto holder = kkt::host::HostClient::open(pty->slavePath());
    ASSERT_TRUE(holder);
    CtlRun r = kktctl(pty->slavePath(), "cash out 1.00", "");
    EXPECT_EQ(r.exit, 8) << r.output;
    EXPECT_NE(r.output.find("port busy"), std::string::npos) << r.output;
    EXPECT_EQ(bytesWaiting(pty->master()), 0u);
}

// Two kinds of error share exit code 2 and differ in the JSON: an amount with three decimals is
// bad-input, a shift command lacking its argument is usage.
TEST(KktctlInput, UsageErrorsAreJsonUnderJson) {
    auto pty = kkt::tools::Pty::create();
    ASSERT_TRUE(pty);
    CtlRun r = kktctl(pty->slavePath(), "--json cash in 1.234", "");
    EXPECT_EQ(r.exit, 2);
    // Searching backwards from position 0 can match only at the very start, so the JSON must be
    // the first thing printed on either stream, with no plain text before it.
    EXPECT_EQ(r.output.rfind("{\"error\":\"bad-input\"", 0), 0u) << r.output;
    r = kktctl(pty->slavePath(), "--json shift", "");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.output.rfind("{\"error\":\"usage\"", 0), 0u) << r.output;
}

}  // namespace
