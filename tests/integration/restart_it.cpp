// What the register holds after kktd is stopped or killed and started again
// against the same FS.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "base/cp866.h"
#include "fiscaldata/tlv.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {
namespace {

// A begin command: the login, a date-time (not used) and print flags 0.
Bytes beginData() {
    return admin({0, 0, 0, 0, 0, 0});
}

// Everything a registration needs from the host but the serial number
// (1013), at the given address and place.
Bytes hostParams(std::string_view address, std::string_view place) {
    ByteWriter params;
    for (const Tlv& t :
         {Tlv().setText(1048, "ООО Ромашка"_cp866), Tlv().setText(1009, address),
          Tlv().setText(1187, place), Tlv().setText(1046, "ОФД"_cp866),
          Tlv().setText(1060, "www.nalog.gov.ru"), Tlv().setText(1117, "kkt@example.ru")})
        params.bytes(t.serialize());
    return params.take();
}

class RestartIt : public FiscalDeviceTest {
  protected:
    std::uint8_t openFsDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }
    // Kills kktd without warning and starts it again on the same root and FS.
    void killAndRestart() {
        dev.process->kill();
        dev.process = std::make_unique<KktProcess>(dev.root);
        waitReady();
    }
    // A printed report without the lines that carry the shift, the document's
    // number and its time.
    static std::string withoutNumbers(const std::string& text) {
        std::istringstream in(text);
        std::string out, line;
        while (std::getline(in, line)) {
            const auto start = line.find_first_not_of(' ');
            const std::string_view l =
                start == std::string::npos ? "" : std::string_view(line).substr(start);
            if (l.starts_with("СМЕНА") || l.starts_with("ФД ") || l.starts_with("ФП ")) continue;
            out += line + "\n";
        }
        return out;
    }
};

TEST_F(RestartIt, RegistrationWithoutSerialInTheHostDataSurvives) {
    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    ASSERT_EQ(call(7, hostParams("г. Москва"_cp866, "Магазин"_cp866)).code, 0);
    ASSERT_EQ(call(163, ByteWriter().bytes(Bytes(5, 0)).bytes(regBlock()).take()).code, 0);
    printed();
    ASSERT_EQ(call(17, admin({0, 0, 0, 0, 0, 1})).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    const std::string before = withoutNumbers(printed());
    ASSERT_EQ(call(19, beginData()).code, 0);
    ASSERT_EQ(call(20, {}).code, 0);

    // The FS keeps only what the host sent; the serial number and the
    // register's versions come back from the register's own data.
    killAndRestart();
    ASSERT_EQ(call(17, admin({0, 0, 0, 0, 0, 1})).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    EXPECT_EQ(withoutNumbers(printed()), before) << "a restart rebuilds the same registration data";
}

TEST_F(RestartIt, ReRegistrationWithoutItsSignedCopyIsConfirmedAndSurvives) {
    registerAndRestart();
    ASSERT_EQ(call(162, admin({1, 4, 1})).code, 0);
    ASSERT_EQ(call(7, hostParams("г. Тула"_cp866, "Склад"_cp866)).code, 0);  // moved
    tools::FsFault noCopy;
    noCopy.command = 0x45;
    noCopy.error = 3;
    dev.fsSim->addFault(noCopy);
    auto done = call(163, ByteWriter().bytes(Bytes(5, 0)).bytes(regBlock()).u32(1).take());
    dev.fsSim->clearFaults();
    EXPECT_EQ(done.code, 0) << "signed: the archive read is not the answer";
    EXPECT_EQ(done.data.size(), 8u);
    EXPECT_TRUE(contains(printed(), "г. Тула")) << "printed from what the host sent";

    ASSERT_EQ(call(17, admin({0, 0, 0, 0, 0, 1})).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    const std::string before = withoutNumbers(printed());
    EXPECT_TRUE(contains(before, "г. Тула")) << before;
    ASSERT_EQ(call(19, beginData()).code, 0);
    ASSERT_EQ(call(20, {}).code, 0);
    killAndRestart();
    ASSERT_EQ(call(17, admin({0, 0, 0, 0, 0, 1})).code, 0);
    ASSERT_EQ(call(18, {}).code, 0);
    EXPECT_EQ(withoutNumbers(printed()), before) << "a restart rebuilds the same registration data";
}

TEST_F(RestartIt, DocumentLeftOpenByAKillIsCancelled) {
    registerAndRestart();
    ASSERT_EQ(call(17, beginData()).code, 0);
    ASSERT_EQ(openFsDocument(), 2);

    killAndRestart();
    EXPECT_EQ(openFsDocument(), 0);
    EXPECT_EQ(call(17, beginData()).code, 0);
    EXPECT_EQ(call(18, {}).code, 0);
}

}  // namespace
}  // namespace kkt::test
