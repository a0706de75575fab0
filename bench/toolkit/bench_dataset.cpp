// What loading a client list and walking it cost per row. The walk is the
// list preparation's shape: edit, write the period and flag fields, post,
// next; the index key stays, so a post costs nothing for the index. And what
// a reload of a small scratch table costs (one per client in the preparation).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/DataSet.h"
#include "wire/Columns.h"
#include "wire/Methods.h"

#ifdef APURFAT_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {



wire::DataPacket ClientPacket(int rows, bool longNames = false)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetClienFilial);
    p.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        std::string code = std::to_string(100000 + i);
        std::string name = longNames ? "Cliente de demonstração número " + code + " Ltda" : "Cliente " + code;
        p.AddRow({code, "12345678000190", std::move(name), 45292.0, 45322.0, i % 3 ? "N" : "S", "J", "N",
                  "000000" + std::to_string(1000 + i % 9000), i % 5 ? "N" : "S", "0001"});
    }
    return p;
}

void DeclareClientTable(tk::TClientDataSet& ds)
{
    for (const auto& c : wire::Spec(wire::Method::GetClienFilial).columns) ds.AddField(std::string(c.name), c.kind, c.size);
    ds.AddIndex("cdsClienFilialIndex1", "IDCLIENPRIN", tk::TClientDataSet::IndexOrder::Descending);
    ds.SetIndexName("cdsClienFilialIndex1");
}

// A scratch table as the list preparation keeps one per client: a control
// record of five columns, reloaded with one row (or none) per client.
wire::DataPacket ControlRecordPacket(bool withRow)
{
    wire::DataPacket p = wire::ReplyPacket(wire::Method::GetDtApuracao);
    if (withRow) p.AddRow({45292.0, 45322.0, "N", "0000000123", "0001"});
    return p;
}

void DeclareControlRecordTable(tk::TClientDataSet& ds)
{
    for (const auto& c : wire::Spec(wire::Method::GetDtApuracao).columns) ds.AddField(std::string(c.name), c.kind, c.size);
}

/// Loads the scratch table `loads` times, one row and no row in turn, and
/// reads a field as the preparation does.
std::size_t ScratchLoads(tk::TClientDataSet& ds, const wire::DataPacket packets[2], int loads)
{
    tk::TField& locked = ds.FieldByName("IDBLOQUEADO");
    std::size_t sink = 0;
    for (int i = 0; i < loads; ++i) {
        ds.LoadFromPacket(packets[i % 2]);
        sink += locked.AsString().size();
    }
    return sink;
}

void WalkAndPost(tk::TClientDataSet& ds)
{
    tk::TField& start = ds.FieldByName("DTINIAPUR");
    tk::TField& end = ds.FieldByName("DTFINAPUR");
    tk::TField& locked = ds.FieldByName("IDBLOQDATA");
    tk::TField& branch = ds.FieldByName("CDFILIAL");
    double day = 45400;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Edit();
        start.SetAsDateTime(day);
        end.SetAsDateTime(day + 30);
        locked.SetAsString(locked.AsString() == "S" ? "N" : "S");
        branch.SetAsString("0002");
        ds.Post();
        day += 1;
    }
}

#ifdef APURFAT_GOOGLE_BENCHMARK

void BM_Load(benchmark::State& state)
{
    wire::DataPacket p = ClientPacket(static_cast<int>(state.range(0)));
    tk::TClientDataSet ds("cdsClienFilial");
    DeclareClientTable(ds);
    for (auto _ : state) ds.LoadFromPacket(p);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Load)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_WalkAndPost(benchmark::State& state)
{
    wire::DataPacket p = ClientPacket(static_cast<int>(state.range(0)));
    tk::TClientDataSet ds("cdsClienFilial");
    DeclareClientTable(ds);
    ds.LoadFromPacket(p);
    for (auto _ : state) WalkAndPost(ds);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkAndPost)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ScratchLoad(benchmark::State& state)
{
    const wire::DataPacket packets[2] = {ControlRecordPacket(true), ControlRecordPacket(false)};
    tk::TClientDataSet ds("cdsDtApuracao");
    DeclareControlRecordTable(ds);
    for (auto _ : state) benchmark::DoNotOptimize(ScratchLoads(ds, packets, 1000));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ScratchLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#else

/// The best of `repeats` runs, in nanoseconds per row.
template <typename Prepare, typename Run>
double BestNsPerRow(int rows, int repeats, Prepare prepare, Run run)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        prepare();
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / rows);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // "bench_dataset reload": the reload case alone (one load, five reloads), for
    // counting instructions under a profiler.
    const bool reloadOnly = argc > 1 && std::string(argv[1]) == "reload";
    // "bench_dataset scratch": the scratch table's reloads alone ("scratch-rows":
    // from packets in rows only).
    const bool scratchOnly = argc > 1 && std::string(argv[1]).rfind("scratch", 0) == 0;
    // "bench_dataset rows" / "walk": the 10k load from a packet in rows, or
    // its walk with posts, alone.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "rows" || only == "walk") {
        wire::DataPacket p = ClientPacket(10'000);
        tk::TClientDataSet ds("cdsClienFilial");
        DeclareClientTable(ds);
        double best = only == "rows" ? BestNsPerRow(10'000, 200, [&] { ds.Close(); }, [&] { ds.LoadFromPacket(p); })
                                     : BestNsPerRow(10'000, 100, [&] { ds.LoadFromPacket(p); }, [&] { WalkAndPost(ds); });
        std::printf("dataset_%s_10k_ns_per_row %.0f ns\n", only == "rows" ? "load" : "walk_post", best);
        return 0;
    }
    for (int rows : {10'000, 100'000}) {
        if (reloadOnly || scratchOnly) break;
        const char* label = rows == 10'000 ? "10k" : "100k";
        wire::DataPacket p = ClientPacket(rows);
        tk::TClientDataSet ds("cdsClienFilial");
        DeclareClientTable(ds);
        const int repeats = rows == 10'000 ? 20 : 5;
        double load = BestNsPerRow(rows, repeats, [&] { ds.Close(); }, [&] { ds.LoadFromPacket(p); });
        double walk = BestNsPerRow(rows, repeats, [&] { ds.LoadFromPacket(p); }, [&] { WalkAndPost(ds); });
        // The screen's own path: a reply decoded into columns, handed over.
        std::vector<wire::ColumnBlock::Store> stores;
        for (const auto& c : p.columns) stores.push_back(wire::ColumnBlock::StoreFor(c.kind));
        wire::DataPacket columnar;
        columnar.columns = p.columns;
        columnar.columnar = true;
        columnar.block = wire::ColumnBlock(stores);
        for (const auto& row : p.rows) {
            for (std::size_t c = 0; c < row.size(); ++c) columnar.block.Append(c, row[c]);
            columnar.block.EndRow();
        }
        wire::DataPacket handed;
        double taken = BestNsPerRow(rows, repeats, [&] { ds.Close(); handed = columnar; },
                                    [&] { ds.LoadFromPacket(std::move(handed)); });
        std::printf("dataset_load_%s_ns_per_row %.0f ns\n", label, load);
        std::printf("dataset_load_columns_%s_ns_per_row %.0f ns\n", label, taken);
        std::printf("dataset_walk_post_%s_ns_per_row %.0f ns\n", label, walk);
    }
    if (!scratchOnly) {
        // A reload of an open table, as the screen reloads its client list:
        // names long enough to live outside the string.
        const int rows = 100'000;
        wire::DataPacket p = ClientPacket(rows, true);
        tk::TClientDataSet ds("cdsClienFilial");
        DeclareClientTable(ds);
        ds.LoadFromPacket(p);
        double reload = BestNsPerRow(rows, 5, [] {}, [&] { ds.LoadFromPacket(p); });
        std::printf("dataset_reload_100k_ns_per_row %.0f ns\n", reload);
        if (reloadOnly) return 0;
    }
    const wire::DataPacket packets[2] = {ControlRecordPacket(true), ControlRecordPacket(false)};
    tk::TClientDataSet scratch("cdsDtApuracao");
    DeclareControlRecordTable(scratch);
    std::size_t sink = 0;
    const int loads = 100'000;
    double perLoad = BestNsPerRow(loads, 5, [] {}, [&] { sink += ScratchLoads(scratch, packets, loads); });
    std::printf("dataset_scratch_load_ns %.0f ns\n", perLoad);
    if (only == "scratch-rows") return 0;
    {
        // The same reloads as the screen makes them: each reply decoded
        // into columns and handed over.
        wire::DataPacket columnar[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<wire::ColumnBlock::Store> stores;
            for (const auto& c : packets[k].columns) stores.push_back(wire::ColumnBlock::StoreFor(c.kind));
            columnar[k].columns = packets[k].columns;
            columnar[k].columnar = true;
            columnar[k].block = wire::ColumnBlock(stores);
            for (const auto& row : packets[k].rows) {
                for (std::size_t c = 0; c < row.size(); ++c) columnar[k].block.Append(c, row[c]);
                columnar[k].block.EndRow();
            }
        }
        std::vector<wire::DataPacket> handed(static_cast<std::size_t>(loads));
        tk::TField& locked = scratch.FieldByName("IDBLOQUEADO");
        double perTaken = BestNsPerRow(
            loads, 5, [&] { for (int i = 0; i < loads; ++i) handed[static_cast<std::size_t>(i)] = columnar[i % 2]; },
            [&] {
                for (int i = 0; i < loads; ++i) {
                    scratch.LoadFromPacket(std::move(handed[static_cast<std::size_t>(i)]));
                    sink += locked.AsString().size();
                }
            });
        std::printf("dataset_scratch_load_columns_ns %.0f ns\n", perTaken);
    }
    if (sink == 0) std::puts("# nothing read");
    return 0;
}

#endif
