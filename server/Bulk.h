#pragma once
// The bulk path into a store for what the business does not write itself:
// billing branches and their parameters, products, clients and their
// services, and purchase invoices. One write transaction; the statements
// live here, beside the schema they follow, so the demo data and the
// benchmarks never write their own SQL. Records, drawn numbers and
// calculations are made through the business (RdmApurFatGM) instead.

#include <cstdint>
#include <string>

#include "server/Store.h"

namespace server {

struct BulkInvoice {
    std::string receivingBranch;  ///< CDFILIRECE
    std::string entryNumber;      ///< NRLANCTONF
    std::string branch;           ///< CDFILIAL
    std::string company;          ///< CDEMPRATAC
    double entryDate = 0;         ///< DTENTRSAID (day number)
    double issueDate = 0;         ///< DTEMISSAO
    std::string series;           ///< CDSERIEENTR
    std::string number;           ///< NRNOTAFISC
    std::int64_t cents = 0;       ///< VRNOTAFISC in cents
    std::string supplierKind;     ///< IDTPIJURFORN, "J" or "F"
    std::string supplierRegistration;  ///< NRINSJURFORN ("" = none)
    std::string supplierName;     ///< NMRAZSOCFORN
};

class BulkLoader {
public:
    /// Begins the write transaction; it is rolled back unless Commit() is called.
    explicit BulkLoader(Store& store);

    /// A branch with its CDEMPRATAC; `billing` adds it to the billing branches.
    void Branch(const std::string& code, const std::string& company, bool billing);
    void Product(const std::string& code, const std::string& name, bool parametrised);
    void Client(const std::string& code, const std::string& branch, const std::string& registration,
                const std::string& name, bool company, bool principal);
    void Service(const std::string& client, const std::string& product);
    void Invoice(const BulkInvoice& invoice);
    void Commit();

private:
    Store& store_;
    WriteTransaction tx_;
};

}  // namespace server
