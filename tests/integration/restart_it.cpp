// What the register holds after kktd is stopped or killed and started again
// against the same FS.
#include <gtest/gtest.h>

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
};

TEST_F(RestartIt, RegistrationWithoutSerialInTheHostDataSurvives) {
    ByteWriter params;  // everything a registration needs but the serial number (1013)
    for (const Tlv& t :
         {Tlv().setText(1048, "ООО Ромашка"_cp866), Tlv().setText(1009, "г. Москва"_cp866),
          Tlv().setText(1187, "Магазин"_cp866), Tlv().setText(1046, "ОФД"_cp866),
          Tlv().setText(1060, "www.nalog.gov.ru"), Tlv().setText(1117, "kkt@example.ru")})
        params.bytes(t.serialize());
    ASSERT_EQ(call(162, admin({0, 4, 1})).code, 0);
    ASSERT_EQ(call(7, params.take()).code, 0);
    ASSERT_EQ(call(163, ByteWriter().bytes(Bytes(5, 0)).bytes(regBlock()).take()).code, 0);

    killAndRestart();
    EXPECT_EQ(call(17, beginData()).code, 0);
    EXPECT_EQ(call(18, {}).code, 0);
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
