#!/usr/bin/env bash
# The sixteen clerks' benchmark (bench_e2e_run) with the database further
# away: a PostgreSQL cluster in a network namespace of its own, reached
# through two bridges joined by vde_switch and wirefilter, which delays both
# directions (this kernel has no netem). Needs root (namespaces, taps) and
# Debian's vde-switch and vde-wirefilter; CI machines lack the privileges,
# so ./benchmark does not run it. wirefilter's delay is whole milliseconds:
# DELAY_MS=1 (the least) gives about 2 ms a round trip.
#
#     bench/e2e/pg_far.sh [BUILD_DIR]
#
# Prints the figures with "_at_<N>ms" in their names, N the measured round trip.
set -euo pipefail
build=${1:-build}
delay=${DELAY_MS:-1}
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
ns=apurfat-far
dir=$(mktemp -d /tmp/apurfat-far-XXXXXX)
chown nobody "$dir"
pids=()

teardown() {
  ip netns exec "$ns" runuser -u nobody -- "$pgbin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done
  [[ -f $dir/sw.pid ]] && kill "$(cat "$dir/sw.pid")" 2>/dev/null || true
  for l in apf-bh apf-bd apf-ta apf-tb apf-v0; do ip link del "$l" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$dir"
}
trap teardown EXIT

ip netns add "$ns"
ip link add apf-v0 type veth peer name apf-v1
ip link set apf-v1 netns "$ns"
ip tuntap add apf-ta mode tap
ip tuntap add apf-tb mode tap
ip link add apf-bh type bridge
ip link add apf-bd type bridge
ip link set apf-tb master apf-bh
ip link set apf-ta master apf-bd
ip link set apf-v0 master apf-bd
ip addr add 10.225.9.1/24 dev apf-bh
for l in apf-bh apf-bd apf-ta apf-tb apf-v0; do ip link set "$l" up; done
ip netns exec "$ns" ip addr add 10.225.9.2/24 dev apf-v1
ip netns exec "$ns" ip link set apf-v1 up
ip netns exec "$ns" ip link set lo up
vde_switch --daemon --hub --tap apf-ta --sock "$dir/sw" --pidfile "$dir/sw.pid" </dev/null >"$dir/sw.log" 2>&1
sleep 0.5
# In a session of its own, so that teardown ends the whole pipeline.
setsid sh -c "sleep infinity | wirefilter -v '$dir/sw:tap://apf-tb' -d $delay" </dev/null >"$dir/wf.log" 2>&1 &
pids+=("-$!")

runuser -u nobody -- "$pgbin/initdb" -D "$dir/data" -U apurfat --auth=trust -E UTF8 --locale=C --no-sync >/dev/null
echo "host all all 10.225.9.0/24 trust" >>"$dir/data/pg_hba.conf"
ip netns exec "$ns" runuser -u nobody -- "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/pg.log" \
  -o "-k $dir -c listen_addresses=10.225.9.2 -c max_connections=200 -c fsync=off" -w start >/dev/null

# The round trip as measured, for the figures' names.
rtt=$(python3 - <<'PY'
import socket, time
s = socket.create_connection(("10.225.9.2", 5432), timeout=5)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
ts = []
for _ in range(50):
    t = time.perf_counter(); s.send(b"\0\0\0\x08\x04\xd2\x16\x2f"); s.recv(1); ts.append(time.perf_counter() - t)
    s.close(); s = socket.create_connection(("10.225.9.2", 5432), timeout=5)
ts.sort(); print(round(ts[len(ts) // 2] * 1000))
PY
)
echo "round trip to the database: about ${rtt} ms" >&2
APURFAT_BENCH_PG_REMOTE="postgresql://apurfat@10.225.9.2:5432" APURFAT_BENCH_PG_LABEL="${rtt}ms" \
  "$build/bin/bench_e2e_run" 200 1 --postgres | grep "_at_"
