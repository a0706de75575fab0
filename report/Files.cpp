/*
 * Collects the outputs of one run under temporary names and puts them in place together at the
 * end. Outputs hands out streams or temporary names and remembers each path; its Folder does the
 * same for the HTML pages, which are written one at a time through a single stream. Commit closes
 * and checks the streams first, then moves the page folder, then the files. If Commit is not
 * reached or throws, the destructors remove what is still temporary. BranchNames stands apart: it
 * reads branch codes and names from a SQLite database into a map.
 */
#include "report/Files.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace report {

namespace fs = std::filesystem;

namespace {

// Turns the date round so that names sort by day: 45292 gives "01/01/2024" and then "20240101".
// Day 0 means no date and must be caught first, since its DateText is empty and substr would
// throw.
std::string DayName(int day)
{
    if (day == 0) return "sem";
    const std::string d = DateText(day);  // dd/mm/yyyy
    return d.substr(6, 4) + d.substr(3, 2) + d.substr(0, 2);
}

// A path component percent-encoded for an href.
std::string Href(const std::string& name)
{
    // The tilde is among the characters left alone, so the ~XX of PageFileName passes through
    // unchanged. Other bytes become two upper-case hex digits: a space gives %20.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            s += static_cast<char>(c);
        } else {
            s += '%';
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    return s;
}

}  // namespace

// "_" and "~" in a branch are escaped too, so the separators stay unambiguous and different
// branches get different names: "A_1" becomes "A~5f1". The part is added only from the second on,
// as in "_parte2".
std::string PageFileName(const PageKey& page)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : page.branch) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            s += static_cast<char>(c);
        } else {
            s += '~';
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    s += "_" + DayName(page.start) + "_" + DayName(page.end);
    if (page.part > 1) s += "_parte" + std::to_string(page.part);
    return s + ".html";
}

// The folder of pages, written as FOLDER.parcial.
class Outputs::Folder final : public PageSet {
public:
    explicit Folder(fs::path path) : path_(std::move(path)), partial_(path_.string() + ".parcial")
    {
        // Leftovers of an interrupted run are removed first. create_directories returns false when
        // the folder already exists, so a leftover that could not be removed ends in the error
        // below instead of mixing old pages with new.
        std::error_code ec;
        fs::remove_all(partial_, ec);
        if (!fs::create_directories(partial_, ec) || ec)
            throw Error("Não foi possível gravar " + partial_.string() + ".");
    }

    std::ostream& Open(const PageKey& page) override
    {
        const fs::path file = partial_ / PageFileName(page);
        // One stream serves all pages, so each page must be closed before the next is opened:
        // opening a stream that is still open fails.
        out_.open(file, std::ios::binary | std::ios::trunc);
        if (!out_) throw Error("Não foi possível gravar " + file.string() + ".");
        return out_;
    }

    void Close() override
    {
        // Closing flushes the buffer, so the test comes after it and also catches writes that
        // failed earlier.
        out_.close();
        if (!out_) throw Error("Falha ao gravar as páginas em " + partial_.string() + ".");
    }

    // The new folder in place of the previous one.
    void Commit()
    {
        std::error_code ec;
        const fs::path previous = path_.string() + ".anterior";
        fs::remove_all(previous, ec);
        // A rename cannot replace a folder that has files in it, so the old one is moved aside
        // first and deleted only once the new one is in place.
        if (fs::exists(path_)) fs::rename(path_, previous, ec);
        if (ec) throw Error("Não foi possível substituir " + path_.string() + ": " + ec.message() + ".");
        fs::rename(partial_, path_, ec);
        if (ec) throw Error("Não foi possível gravar " + path_.string() + ": " + ec.message() + ".");
        fs::remove_all(previous, ec);
        committed_ = true;
    }

    ~Folder() override
    {
        if (committed_) return;
        std::error_code ec;
        out_.close();
        fs::remove_all(partial_, ec);
    }

private:
    // The order matters: the constructor builds partial_ from path_, which must be initialised
    // first.
    fs::path path_, partial_;
    std::ofstream out_;
    bool committed_ = false;
};

// Defined here and not in the header because the unique_ptr needs the complete Folder type.
Outputs::Outputs() = default;

Outputs::~Outputs()
{
    if (committed_) return;
    // Entries made by Partial have no stream. The page folder is cleaned up by its own destructor.
    for (auto& f : files_) {
        if (f.stream) f.stream->close();
        std::remove((f.path + ".parcial").c_str());
    }
}

std::ostream& Outputs::File(const std::string& path)
{
    auto out = std::make_unique<std::ofstream>(path + ".parcial", std::ios::binary | std::ios::trunc);
    if (!*out) throw Error("Não foi possível gravar " + path + ".");
    // The stream lives on the heap, so the reference returned stays valid when files_ grows.
    files_.push_back({path, std::move(out)});
    return *files_.back().stream;
}

std::string Outputs::Partial(const std::string& path)
{
    // With no stream recorded, Commit can only rename this file: its writer must have finished and
    // closed it by then.
    files_.push_back({path, nullptr});
    return path + ".parcial";
}

HtmlOptions Outputs::Html(const std::string& indexPath)
{
    const fs::path index(indexPath);
    const std::string folderName = index.stem().string() + "-paginas";
    folder_ = std::make_unique<Folder>(index.parent_path() / folderName);
    HtmlOptions options;
    options.index = &File(indexPath);
    // The options point at objects owned by this Outputs, so they must not be used after it is
    // gone.
    options.pages = folder_.get();
    const std::string prefix = Href(folderName) + "/";
    options.pageLink = [prefix](const PageKey& page) { return prefix + Href(PageFileName(page)); };
    // Pages lie one folder below the index, hence the step up.
    options.indexLink = "../" + Href(index.filename().string());
    return options;
}

void Outputs::Commit()
{
    // All streams are closed and checked before the first rename, so a full disk is noticed while
    // the previous outputs are still in place.
    for (auto& f : files_)
        if (f.stream) {
            f.stream->close();
            if (!*f.stream) throw Error("Não foi possível gravar " + f.path + ".");
        }
    // The pages first: an index never links to pages that are not there yet.
    if (folder_) folder_->Commit();
    for (auto& f : files_)
        if (std::rename((f.path + ".parcial").c_str(), f.path.c_str()) != 0)
            throw Error("Não foi possível gravar " + f.path + ".");
    committed_ = true;
}

std::map<std::string, std::string, std::less<>> BranchNames(const std::string& hostDb)
{
    sqlite3* db = nullptr;
    std::map<std::string, std::string, std::less<>> names;
    // `why` is a std::string, so SQLite's message is copied before the close that would invalidate
    // it. A handle must be closed even when opening failed; closing a null one does nothing.
    const auto fail = [&](const std::string& why) {
        sqlite3_close(db);
        return Error("Não foi possível ler as filiais de " + hostDb + ": " + why);
    };
    if (sqlite3_open_v2(hostDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw fail(db ? sqlite3_errmsg(db) : "sem memória");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT CDFILIAL, NMFILIAL FROM FILIAL", -1, &st, nullptr) != SQLITE_OK)
        throw fail(sqlite3_errmsg(db));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (!code) continue;
        std::string c = code;
        // Codes lose trailing blanks, as the store keeps them.
        c.erase(c.find_last_not_of(' ') + 1);
        // A missing name becomes empty. For text that is all blanks, npos + 1 wraps to 0 and
        // everything is erased.
        std::string n = name ? name : "";
        n.erase(n.find_last_not_of(' ') + 1);
        names[c] = n;
    }
    // The statement goes first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw fail(sqlite3_errmsg(db));
    sqlite3_close(db);
    return names;
}

}  // namespace report
