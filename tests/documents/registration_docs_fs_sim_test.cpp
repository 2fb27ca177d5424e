// A registration and a re-registration report formed with the FS emulator
// through the FS link, step by step as the documents worker drives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/cp866.h"
#include "documents/registration_docs.h"
#include "tests/archive/print_lines.h"
#include "tests/support/emulated_fs.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt {
namespace {

using test::printedLines;

constexpr std::string_view kInn = "7707083893";
constexpr std::string_view kSerial = "1234567890";
constexpr std::string_view kRegNumber = "0000000001015814";  // of kInn and kSerial

std::string padded(std::string_view s, std::size_t n) {
    std::string out(s);
    out.resize(n, ' ');
    return out;
}

class RegDocsOnEmulator : public ::testing::Test {
  protected:
    void SetUp() override {
        // The emulator converts local times on its own thread: a set TZ is
        // only read.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        setDefaultPaperWidth(58);
        fs_ = std::make_unique<test::EmulatedFs>("regdocs");
        ASSERT_TRUE(fs_->started()) << fs_->error();
        link_ = &fs_->link();
        model_.setSerial(kSerial);
        ASSERT_TRUE(model_.sealIntegrity(Bytes(16, 7)));
    }
    void TearDown() override { fs_.reset(); }

    // One report: begin, parameters, block, check, 0xA3, reply, signed copy.
    // Answers the validator's or the FS's code, 0 when the report is signed.
    std::uint16_t form(BaseRegDoc& doc, std::uint8_t kind, const Bytes& block) {
        FsRep begin = link_->beginRegistration(kind, kRegFfdVersion);
        if (begin.code() != 0) return begin.code();
        Bytes params = serializeTlvList({
            Tlv().setText(1009, "г. Тверь, ул. Советская, 5"_cp866),
            Tlv().setText(1046, "ОФД-Я"_cp866),
            Tlv().setText(1048, "ИП Сидоров"_cp866),
            Tlv().setText(1060, "www.nalog.gov.ru"),
            Tlv().setText(1117, "none"),
            Tlv().setText(1187, "Киоск"_cp866),
        });
        if (auto rc = code(doc.addData(params))) return rc;
        FsRep rep;
        if (auto rc = code(link_->exec(FsReq(0x07, params), rep, 60000))) return rc;

        doc.fillFromBlock(block, model_);
        const auto status = link_->readStatus();
        if (!status.ok()) return code(status);
        FsFullStatus full;
        full.status = *status;
        if (auto rc = code(checkRegData(doc.regData(), {&model_, current_, &full}))) return rc;

        if (auto rc = code(link_->exec(registrationRequest(doc, block), rep, 30000))) return rc;
        if (auto rc = code(doc.takeFsReply(rep.data()))) return rc;
        const auto copy = link_->readDocumentTlv(doc.fdNumber());
        if (!copy.ok()) return code(copy);
        EXPECT_EQ(copy->type, doc.docType());
        doc.applySignedCopy(copy->items);
        current_ = std::make_shared<const RegData>(doc.toRegData());
        return 0;
    }

    Bytes block(std::uint8_t mode, std::optional<std::uint32_t> reasons) const {
        ByteWriter w;
        w.text(padded(kInn, 12));
        w.text(padded(kRegNumber, 20));
        w.u8(0x02);  // УСН доход
        w.u8(mode);
        w.u8(0x00);
        w.text(padded("500100732259", 12));
        if (reasons) w.u32(*reasons);
        return w.take();
    }

    std::unique_ptr<test::EmulatedFs> fs_;
    FsLink* link_ = nullptr;
    ModelData model_;
    RegDataHandle current_ = std::make_shared<const RegData>();
};

TEST_F(RegDocsOnEmulator, RegistrationThenReRegistration) {
    // Whole minutes: the signed copy carries the FS date-time.
    auto reg = createRegDoc({0, 4, 1}, model_, std::string("Сидоров"_cp866), "", 1699999980);
    ASSERT_EQ(form(*reg, 0, block(0x00, std::nullopt)), 0);
    ASSERT_TRUE(current_->isValid());
    EXPECT_EQ(current_->fdNumber, 1u);
    EXPECT_EQ(current_->regDateTime, 1699999980u);
    EXPECT_FALSE(current_->fsNumber.empty());
    EXPECT_EQ(current_->userInn, kInn);
    EXPECT_EQ(current_->regNumber, kRegNumber);
    EXPECT_EQ(current_->userName, std::string("ИП Сидоров"_cp866));
    EXPECT_EQ(current_->fsFfdVersion, 4);
    EXPECT_GT(current_->keyResourceDays, 0);
    EXPECT_EQ(reg->reportParts().size(), 3u);

    // In fiscal mode the same number must come back with a reason.
    auto noReason = createRegDoc({1, 4, 1}, model_, "", "", 1700003580);
    EXPECT_EQ(form(*noReason, 1, block(0x00, 0)), code(ResultCode::RegFieldInvalid));
    ASSERT_TRUE(link_->cancelDocument().ok());

    auto rereg = createRegDoc({1, 4, 1}, model_, std::string("Сидоров"_cp866), "", 1700003580);
    ASSERT_EQ(form(*rereg, 1, block(0x02, 0x1)), 0);  // now offline
    EXPECT_EQ(current_->fdNumber, 2u);
    EXPECT_TRUE(current_->isOffline());
    EXPECT_EQ(current_->changeReasons, 0x1u);
    auto& re = dynamic_cast<ReRegDoc&>(*rereg);
    EXPECT_EQ(re.fsTotals().kind, FsTotals::kFs);

    auto parts = rereg->reportParts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(printedLines(parts[2]).front(), "2/04 Счетчики итогов ФН");
    std::vector<std::string> footer = printedLines(parts[3]);
    ASSERT_EQ(footer.size(), 9u);
    EXPECT_EQ(footer[7], "2/0C ФД 2 | ФН " + current_->fsNumber);
}

}  // namespace
}  // namespace kkt
