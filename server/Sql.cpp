#include "server/Sql.h"

namespace server::sql {

namespace {
// Statements kept per connection; beyond it a statement is compiled per use.
constexpr std::size_t kMaxCached = 256;
}  // namespace

Cursor& Connection::Acquire(std::string_view text)
{
    if (inUse_ == 0) BeforeAcquire();
    auto it = cursors_.find(text);
    if (it != cursors_.end()) {
        for (auto& c : it->second)
            if (!c->inUse_) {
                c->inUse_ = true;
                ++inUse_;
                return *c;
            }
    } else {
        it = cursors_.emplace(std::string(text), std::vector<std::unique_ptr<Cursor>>{}).first;
    }
    auto cursor = Prepare(text);
    cursor->inUse_ = true;
    ++inUse_;
    ++cached_;
    it->second.push_back(std::move(cursor));
    return *it->second.back();
}

std::vector<std::string> Connection::CachedTexts() const
{
    std::vector<std::string> texts;
    for (const auto& [text, cursors] : cursors_) texts.push_back(text);
    return texts;
}

void Connection::Release(Cursor& cursor) noexcept
{
    cursor.Reset();
    cursor.inUse_ = false;
    --inUse_;
    if (cached_ > kMaxCached && inUse_ == 0) {
        // Texts made at run time (tests, tools): start the cache again.
        cursors_.clear();
        cached_ = 0;
    }
}

}  // namespace server::sql
