// What loading a client list and walking it cost per row. The walk is the
// list preparation's shape: edit, write the period and flag fields, post,
// next; the index key stays, so a post costs nothing for the index.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/DataSet.h"

#ifdef APURFAT_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {

using tk::FieldKind;

struct Column {
    const char* name;
    FieldKind kind;
    int size;
};

const Column kColumns[] = {
    {"CDCLIENTE", FieldKind::String, 21},  {"NRINSJURCLIE", FieldKind::String, 20},
    {"NMRAZSOCCLIE", FieldKind::String, 50}, {"DTINIAPUR", FieldKind::DateTime, 0},
    {"DTFINAPUR", FieldKind::DateTime, 0},   {"IDCHECKCLIE", FieldKind::FixedString, 1},
    {"IDTPIJURCLIE", FieldKind::String, 1},  {"IDBLOQDATA", FieldKind::FixedString, 1},
    {"NRAPURACFAT", FieldKind::FixedString, 10}, {"IDCLIENPRIN", FieldKind::String, 1},
    {"CDFILIAL", FieldKind::FixedString, 4},
};

tk::DataPacket ClientPacket(int rows)
{
    tk::DataPacket p;
    for (const auto& c : kColumns) p.AddColumn(c.name, c.kind, c.size);
    p.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        std::string code = std::to_string(100000 + i);
        p.AddRow({code, "12345678000190", "Cliente " + code, 45292.0, 45322.0, i % 3 ? "N" : "S", "J", "N",
                  "000000" + std::to_string(1000 + i % 9000), i % 5 ? "N" : "S", "0001"});
    }
    return p;
}

void DeclareClientTable(tk::TClientDataSet& ds)
{
    for (const auto& c : kColumns) ds.AddField(c.name, c.kind, c.size);
    ds.AddIndex("cdsClienFilialIndex1", "IDCLIENPRIN", tk::TClientDataSet::IndexOrder::Descending);
    ds.SetIndexName("cdsClienFilialIndex1");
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
    tk::DataPacket p = ClientPacket(static_cast<int>(state.range(0)));
    tk::TClientDataSet ds("cdsClienFilial");
    DeclareClientTable(ds);
    for (auto _ : state) ds.LoadFromPacket(p);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Load)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_WalkAndPost(benchmark::State& state)
{
    tk::DataPacket p = ClientPacket(static_cast<int>(state.range(0)));
    tk::TClientDataSet ds("cdsClienFilial");
    DeclareClientTable(ds);
    ds.LoadFromPacket(p);
    for (auto _ : state) WalkAndPost(ds);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkAndPost)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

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

int main()
{
    for (int rows : {10'000, 100'000}) {
        const char* label = rows == 10'000 ? "10k" : "100k";
        tk::DataPacket p = ClientPacket(rows);
        tk::TClientDataSet ds("cdsClienFilial");
        DeclareClientTable(ds);
        const int repeats = rows == 10'000 ? 20 : 5;
        double load = BestNsPerRow(rows, repeats, [&] { ds.Close(); }, [&] { ds.LoadFromPacket(p); });
        double walk = BestNsPerRow(rows, repeats, [&] { ds.LoadFromPacket(p); }, [&] { WalkAndPost(ds); });
        std::printf("dataset_load_%s_ns_per_row %.0f ns\n", label, load);
        std::printf("dataset_walk_post_%s_ns_per_row %.0f ns\n", label, walk);
    }
    return 0;
}

#endif
