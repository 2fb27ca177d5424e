#pragma once
// Receipt items. A SimpleReceiptOperation is one line of a receipt, loaded
// from the children of the host's item structure (1059) or item by item,
// checked by a fixed order of rules that yields one result code, turned back
// into the 1059 structure and laid out for paper. A ReceiptOperation is an
// item of marked goods: it adds the marking record, the fraction and the
// result of the code check. Items are values owned by their receipt (shared
// handles) and used on the main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fiscaldata/decimal.h"
#include "fiscaldata/marking.h"
#include "fiscaldata/requisites.h"
#include "fiscaldata/tlv.h"
#include "printing/print_block.h"

namespace kkt {

class SimpleReceiptOperation {
  public:
    static constexpr std::uint16_t kTag = 1059;

    SimpleReceiptOperation() = default;  // quantity 1.00000, payment method 4
    SimpleReceiptOperation(const SimpleReceiptOperation&) = default;
    SimpleReceiptOperation(SimpleReceiptOperation&&) = default;
    SimpleReceiptOperation& operator=(const SimpleReceiptOperation&) = default;
    SimpleReceiptOperation& operator=(SimpleReceiptOperation&&) = default;
    virtual ~SimpleReceiptOperation() = default;

    // An item of marked goods (ReceiptOperation).
    virtual bool isMarked() const { return false; }
    // Success of validate().
    virtual bool isValid() const;
    // The first rule that fails decides the code; Ok when all pass.
    virtual Status validate() const;
    virtual bool hasPrice() const;
    // The price, or 0.00 when unset.
    virtual Decimal price() const;
    // Value and set state as given, no checks.
    virtual void setPrice(const std::optional<Decimal>& p);
    // Taken only at divisor 100 and not negative; anything else unsets it.
    virtual void setPrice(const Decimal& p);
    // The unit of measure code.
    virtual std::uint8_t unit() const;
    // The 1059 structure for the FS.
    virtual Tlv toTlv() const;
    // clear(), then loadOne for each item in order.
    virtual void load(const TlvList& items);
    // Quantity 0.00000, payment method 4, everything else empty or unset.
    virtual void clear();
    // One whole unit more; one less only while above one unit.
    virtual void incrementQuantity();
    virtual void decrementQuantity();
    // The item's printed lines: font 2, left.
    virtual PrintBlock printBlock() const;
    // Quantity, price and sum rules; subjectIndex = subject type - 1.
    virtual Status checkAmounts(int subjectIndex) const;
    virtual Status checkAgent() const;
    virtual Status checkOrigin() const;
    virtual Status checkIndustryRequisites() const;
    // Stores one attribute by its tag; other tags are ignored.
    virtual void loadOne(const Tlv& item);
    // Every amount of the item within the width of its field, price times
    // quantity included: else ItemPriceWrong.
    Status checkWidths() const;

    // Derived money values, divisor 100.
    // The sum when given, else price x quantity.
    Decimal itemSum() const;
    // The VAT per unit when given, else the VAT of the price.
    Decimal vatPerUnit() const;
    // The item VAT when given, else the VAT of the item sum.
    Decimal itemVat() const;

    // Attributes, by their tags.
    Decimal quantity{Decimal::kQuantity, Decimal::kQuantity};  // 1023
    std::string name;                                          // 1030
    std::optional<Decimal> sum;                                // 1043
    std::string additionalAttribute;                           // 1191
    std::optional<Decimal> unitVat;                            // 1198
    std::uint8_t vatRate = 0;                                  // 1199
    std::optional<Decimal> vat;                                // 1200
    std::uint8_t subjectType = 0;                              // 1212
    std::uint8_t paymentMethod = 4;                            // 1214
    std::uint8_t agentType = 0;                                // 1222
    std::optional<AgentData> agentData;                        // 1223
    std::optional<SupplierData> supplierData;                  // 1224
    std::string supplierInn;                                   // 1226
    std::optional<Decimal> excise;                             // 1229
    std::string countryCode;                                   // 1230
    std::string customsDeclaration;                            // 1231
    std::uint8_t unitOfMeasure = 0;                            // 2108
    std::optional<ProductCode> productCode;                    // 1163
    std::vector<IndustryRequisite> industryRequisites;         // 1260

  protected:
    // The price given and not negative, a given sum within a kopeck of
    // price x quantity.
    Status checkPriceAndSum() const;
    // Children of the 1059 structure up to the origin pair (1212 .. 1231).
    void appendItemData(TlvList& out) const;
    // One 1260 per industry requisite that passes its check.
    void appendIndustryRequisites(TlvList& out) const;
    // The printed lines, with extra lines after the quantity line.
    PrintBlock printWith(const std::vector<std::string>& afterQuantity) const;

    std::optional<Decimal> price_;  // 1079
};

// An item of marked goods.
class ReceiptOperation : public SimpleReceiptOperation {
  public:
    ReceiptOperation() = default;

    bool isMarked() const override { return true; }
    Status validate() const override;
    // The marking record's unit when it is set and valid, else the item's.
    std::uint8_t unit() const override;
    Tlv toTlv() const override;
    // The base clear, then marking, fraction and product code removed, the
    // check result 0 and the check text empty.
    void clear() override;
    PrintBlock printBlock() const override;
    // The base rules, with a quantity above zero in place of the five-places
    // step: the fraction rule judges a marked quantity by value.
    Status checkAmounts(int subjectIndex) const override;
    // The marking tags; the rest goes to the base.
    void loadOne(const Tlv& item) override;

    std::optional<MarkingRecord> marking;  // 2007 and the marking tags
    std::optional<Fraction> fraction;      // 1291 or 1292
    std::uint8_t checkResult = 0;          // 2106
    std::string checkText;                 // 2115

  private:
    MarkingRecord& ensureMarking();
    // The children of a 2007 structure.
    void loadMarking(const Tlv& structure);
    // A 1059 structure: load() of its children.
    void loadItem(const Tlv& structure);
};

using ReceiptOperationPtr = std::shared_ptr<SimpleReceiptOperation>;

}  // namespace kkt
