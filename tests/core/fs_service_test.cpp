// The register header lines of the cash vouchers and the OFD-receipt printout.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/fs_status.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "core/fs_service_worker.h"
#include "registration/regdata.h"

namespace kkt {
namespace {

// The registration number is computed, so it follows a changed INN or serial and still passes
// isValid(); the expected header lines spell those values out and must be changed by hand. The
// settlement place stays unset.
RegData validRegData() {
    RegData r;
    r.kktSerial = "00000000000000012345";
    r.userInn = "7707083893";
    const std::string ordinal = "0000000001";
    char check[8];
    // The CRC covers 42 characters: the ordinal's 10, the INN zero-padded from 10 to 12, and the
    // serial's 20. It is at most 65535, so %06u gives exactly six digits, making a 16-digit
    // number.
    std::snprintf(check, sizeof check, "%06u",
                  crc16(asBytes(ordinal + "00" + r.userInn + r.kktSerial)));
    r.regNumber = ordinal + check;
    r.fsNumber = "9999078900001234";
    r.userName = std::string("ООО Ромашка"_cp866);
    r.settlementAddress = std::string("г. Москва"_cp866);
    return r;
}

// Ends in 5678 where the registration's FS number ends in 1234, so a line taken from the wrong
// record fails the comparison.
FsFullStatus fsStatus() {
    FsFullStatus s;
    s.fsNumberText = "9999078900005678";
    return s;
}

TEST(RegisterHeaderLines, InOrderWithThePlaceOnlyWhenSet) {
    RegData reg = validRegData();
    ASSERT_TRUE(reg.isValid());
    const FsFullStatus status = fsStatus();
    const std::string rn = reg.regNumber;
    std::vector<std::string> expected = {
        std::string("ООО Ромашка"_cp866),
        std::string("г. Москва"_cp866),
        std::string("ЗН ККТ 00000000000000012345"_cp866),
        std::string("РН ККТ "_cp866) + rn,
        std::string("ФН 9999078900005678"_cp866),  // the FS's own number, not the report's
        std::string("ИНН 7707083893"_cp866),
    };
    EXPECT_EQ(registerHeaderLines(&reg, &status), expected);

    reg.settlementPlace = std::string("Магазин"_cp866);
    // Index 2 falls after the address and before the serial number.
    expected.insert(expected.begin() + 2, std::string("МЕСТО РАСЧЕТОВ Магазин"_cp866));
    EXPECT_EQ(registerHeaderLines(&reg, &status), expected);
}

TEST(RegisterHeaderLines, EmptyWithoutEitherRecord) {
    const RegData reg = validRegData();
    const FsFullStatus status = fsStatus();
    // Passed by a non-null pointer: a record that exists but is blank.
    const RegData none;
    EXPECT_TRUE(registerHeaderLines(nullptr, &status).empty());
    EXPECT_TRUE(registerHeaderLines(&reg, nullptr).empty());
    EXPECT_TRUE(registerHeaderLines(&none, &status).empty()) << "no registration loaded";
}

}  // namespace
}  // namespace kkt
