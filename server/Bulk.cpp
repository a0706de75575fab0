/*
 * Inserts reference data and invoices with one parameterised statement per table row, on the
 * store's own connection. All rows go into the transaction opened by the constructor, so Commit()
 * keeps them together or none stay. Values are bound as given, except flags, which become
 * one-letter codes.
 */
#include "server/Bulk.h"

namespace server {

// Only a reference to the store is kept, so the store must outlive the loader.
BulkLoader::BulkLoader(Store& store) : store_(store), tx_(store) {}

void BulkLoader::Branch(const std::string& code, const std::string& company, bool billing)
{
    // A branch that does not bill still gets its param_filial row below.
    if (billing) sql::Statement(store_.Db(), "INSERT INTO filial_fatur (cdfilial) VALUES (?1)").Bind(1, code).Run();
    sql::Statement(store_.Db(), "INSERT INTO param_filial (cdfilial, cdempratac) VALUES (?1, ?2)")
        .Bind(1, code)
        .Bind(2, company)
        .Run();
}

void BulkLoader::Product(const std::string& code, const std::string& name, bool parametrised)
{
    sql::Statement(store_.Db(), "INSERT INTO produto (cdproduto, nmproduto, idparametrizado) VALUES (?1, ?2, ?3)")
        .Bind(1, code)
        .Bind(2, name)
        .Bind(3, std::string_view(parametrised ? "S" : "N"))
        .Run();
}

// Here company is a flag stored as J or F, while in Branch() it is the CDEMPRATAC text.
void BulkLoader::Client(const std::string& code, const std::string& branch, const std::string& registration,
                        const std::string& name, bool company, bool principal)
{
    sql::Statement(store_.Db(),
                   "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, code)
        .Bind(2, branch)
        .Bind(3, registration)
        .Bind(4, name)
        .Bind(5, std::string_view(company ? "J" : "F"))
        .Bind(6, std::string_view(principal ? "S" : "N"))
        .Run();
}

void BulkLoader::Service(const std::string& client, const std::string& product)
{
    // A pair that would break a uniqueness rule is skipped instead of failing; the other inserts
    // have no such clause.
    sql::Statement(store_.Db(), "INSERT INTO servico_cliente (cdcliente, cdproduto) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
        .Bind(1, client)
        .Bind(2, product)
        .Run();
}

void BulkLoader::Invoice(const BulkInvoice& n)
{
    // A new column needs its name, a placeholder and a Bind with the same number.
    sql::Statement(store_.Db(),
                   "INSERT INTO nota_fiscal (cdfilirece, nrlanctonf, cdfilial, cdempratac, dtentrsaid, dtemissao,"
                   " cdserieentr, nrnotafisc, vrnotafisc, idtpijurforn, nrinsjurforn, nmrazsocforn)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        .Bind(1, n.receivingBranch)
        .Bind(2, n.entryNumber)
        .Bind(3, n.branch)
        .Bind(4, n.company)
        .Bind(5, n.entryDate)
        .Bind(6, n.issueDate)
        .Bind(7, n.series)
        .Bind(8, n.number)
        .Bind(9, n.cents)
        .Bind(10, n.supplierKind)
        .Bind(11, n.supplierRegistration)
        .Bind(12, n.supplierName)
        .Run();
}

void BulkLoader::Commit() { tx_.Commit(); }

}  // namespace server
