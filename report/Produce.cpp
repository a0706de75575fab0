// One pass over a source feeding every writer. The source is read on a
// thread of its own while the writers format on the caller's: the rows go
// from one to the other in batches (their texts copied into the batch), at
// most kBatches of them under way, so the memory stays bounded and the
// report takes about as long as the slower of the two sides.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "report/Report.h"

namespace report {

namespace {

// Hands each row to every writer, its texts made clean once for all.
class Fanout final : public RowSink {
public:
    explicit Fanout(const std::vector<Writer*>& writers) : writers_(writers) {}
    void Take(const Row& r) override
    {
        Row clean = r;
        clean.branch = CleanText(r.branch, scratch_[0]);
        clean.client = CleanText(r.client, scratch_[1]);
        clean.clientName = CleanText(r.clientName, scratch_[2]);
        clean.control = CleanText(r.control, scratch_[3]);
        clean.kind = CleanText(r.kind, scratch_[4]);
        clean.processedAt = CleanText(r.processedAt, scratch_[5]);
        clean.calculatedAt = LocalDateTime(clean.processedAt);
        for (auto* w : writers_) w->Take(clean);
    }

private:
    const std::vector<Writer*>& writers_;
    std::string scratch_[6];
};

constexpr std::size_t kBatchRows = 1024;
constexpr std::size_t kBatches = 4;

// Rows copied out of the source: the numbers as they are, the texts in one
// buffer (offsets until the batch is handed over).
struct Batch {
    struct Texts {
        std::uint32_t at[6], size[6];
    };
    std::vector<Row> rows;
    std::vector<Texts> texts;
    std::string buffer;

    void Add(const Row& r)
    {
        Texts t;
        const std::string_view fields[6] = {r.branch, r.client, r.clientName, r.control, r.kind, r.processedAt};
        for (int i = 0; i < 6; ++i) {
            t.at[i] = static_cast<std::uint32_t>(buffer.size());
            t.size[i] = static_cast<std::uint32_t>(fields[i].size());
            buffer.append(fields[i]);
        }
        rows.push_back(r);
        texts.push_back(t);
    }
    // The views into the buffer, now that it no longer grows.
    void Seal()
    {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto v = [&](int i) { return std::string_view(buffer.data() + texts[k].at[i], texts[k].size[i]); };
            Row& r = rows[k];
            r.branch = v(0);
            r.client = v(1);
            r.clientName = v(2);
            r.control = v(3);
            r.kind = v(4);
            r.processedAt = v(5);
        }
    }
    void Clear()
    {
        rows.clear();
        texts.clear();
        buffer.clear();
    }
};

// The writers gave up: the reading stops at the next row.
struct Stopped {};

class Pipe final : public RowSink {
public:
    Pipe()
    {
        for (std::size_t i = 0; i < kBatches; ++i) free_.push_back(std::make_unique<Batch>());
    }

    // Reader's side.
    void Take(const Row& r) override
    {
        if (!current_) current_ = Acquire();
        current_->Add(r);
        if (current_->rows.size() == kBatchRows) Hand(std::move(current_));
    }
    void Finish(std::exception_ptr error)
    {
        if (!error && current_ && !current_->rows.empty()) Hand(std::move(current_));
        std::lock_guard lock(mutex_);
        done_ = true;
        error_ = error;
        ready_.notify_all();
    }

    // Writers' side: the next batch, or null at the end (rethrows the reader's failure).
    std::unique_ptr<Batch> Next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        if (!full_.empty()) {
            auto b = std::move(full_.front());
            full_.pop_front();
            return b;
        }
        if (error_) std::rethrow_exception(error_);
        return nullptr;
    }
    void Give(std::unique_ptr<Batch> b)
    {
        b->Clear();
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(b));
        ready_.notify_all();
    }
    void Stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ready_.notify_all();
    }

private:
    std::unique_ptr<Batch> Acquire()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !free_.empty() || stopped_; });
        if (stopped_) throw Stopped{};
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void Hand(std::unique_ptr<Batch> b)
    {
        b->Seal();
        std::lock_guard lock(mutex_);
        if (stopped_) throw Stopped{};
        full_.push_back(std::move(b));
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> free_;
    std::unique_ptr<Batch> current_;  // the reader's own
    bool done_ = false, stopped_ = false;
    std::exception_ptr error_;
};

}  // namespace

void Produce(Source& source, const Context& contextArg, const std::vector<Writer*>& writers)
{
    Context context = contextArg;
    context.filter = Checked(context.filter);
    for (auto* w : writers) w->Begin(context);
    Fanout fan(writers);
    Pipe pipe;
    std::thread reader([&] {
        try {
            source.Read(context.filter, pipe);
            pipe.Finish(nullptr);
        } catch (const Stopped&) {
            pipe.Finish(nullptr);
        } catch (...) {
            pipe.Finish(std::current_exception());
        }
    });
    try {
        while (auto batch = pipe.Next()) {
            for (const Row& r : batch->rows) fan.Take(r);
            pipe.Give(std::move(batch));
        }
    } catch (...) {
        pipe.Stop();
        reader.join();
        throw;
    }
    reader.join();
    for (auto* w : writers) w->End();
}

void Produce(Source& source, const Filter& filter, const std::vector<Writer*>& writers)
{
    Context context;
    context.filter = filter;
    context.generatedAt = NowText();
    Produce(source, context, writers);
}

}  // namespace report
