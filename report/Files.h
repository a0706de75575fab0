#pragma once
// The report program's files: the HTML report as an index page and a folder
// of pages beside it, every output written under a temporary name and moved
// into place only when all are complete; the branches' names from the
// host's registration database.

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/Report.h"

namespace report {

/// A page's file name: the branch (letters and digits as they are, other
/// bytes as ~XX), the period's days (yyyymmdd, "sem" without one), the part.
std::string PageFileName(const PageKey& page);

/// The outputs of one run. Each file is written as NAME.parcial; Commit
/// moves them all into place, the destructor (without Commit) removes them.
class Outputs {
public:
    Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs();

    /// A stream for `path`, written as `path`.parcial.
    std::ostream& File(const std::string& path);
    /// The temporary name of `path` for a writer that opens it itself.
    std::string Partial(const std::string& path);
    /// The pages of the HTML report whose index is `indexPath`: a folder
    /// beside it (relatorio.html: relatorio-paginas/), and the options that
    /// link the index and the pages to each other.
    HtmlOptions Html(const std::string& indexPath);
    /// Every file complete: each replaces its previous version.
    void Commit();

private:
    class Folder;
    struct Entry {
        std::string path;
        std::unique_ptr<std::ofstream> stream;
    };
    std::vector<Entry> files_;
    std::unique_ptr<Folder> folder_;
    bool committed_ = false;
};

/// The screen branches' names (FILIAL: CDFILIAL, NMFILIAL) from the host's
/// registration database (SQLite), read-only. Throws Error.
std::map<std::string, std::string, std::less<>> BranchNames(const std::string& hostDb);

}  // namespace report
