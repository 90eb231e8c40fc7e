// In-process translations of a typical 2 KB model and of an empty one, as the
// library runs them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"

namespace {

// A client, a server, a buffer chain and a system that starts them: about 2 KB.
constexpr const char* model = R"((* A server answers each request on the private reply channel
   that comes with it; clients create a fresh reply channel per request. *)
agent Server(req) = req(reply, data).(^ack)('reply<ack, data>.ack.Server(req) | Log(data))
agent Log(entry) = 'entry.0 + t.Log(entry)
agent Client(req, data) = (^reply) 'req<reply, data>.reply(ack, res).'ack.Client(req, res)
(* A chain of one-place buffer cells between a producer and a consumer. *)
agent Cell(inp, outp) = inp(v).'outp<v>.Cell(inp, outp)
agent Chain(inp, outp) = (^m1, m2, m3)(Cell(inp, m1) | Cell(m1, m2) | Cell(m2, m3) | Cell(m3, outp))
agent Producer(outp) = (^item) 'outp<item>.Producer(outp)
agent Consumer(inp) = inp(item).[item # inp] t.Consumer(inp)
(* A lock taken and released by two users. *)
agent Lock(acquire, release) = acquire.release.Lock(acquire, release)
agent User(acquire, release, work) = 'acquire.'work.'release.User(acquire, release, work)
(* A phone handed over between two base stations by passing its channels. *)
agent Phone(talk, sw) = 'talk.Phone(talk, sw) + sw(t2, s2).Phone(t2, s2)
agent Base(talk, sw, give, alert) = talk.Base(talk, sw, give, alert)
    + alert.(^t2, s2)'sw<t2, s2>.'give<t2, s2>.Idle(give, alert)
agent Idle(give, alert) = give(tk, s).Base(tk, s, give, alert) + 'alert.Idle(give, alert)
agent Handover = (^talk, sw, give, alert, t1, s1)(Phone(talk, sw) | Base(talk, sw, give, alert)
    | Idle(give, alert))
agent System = (^req, data, inp, outp, work, acquire, release)(Server(req) | Client(req, data)
    | Producer(inp) | Chain(inp, outp) | Consumer(outp) | Lock(acquire, release)
    | User(acquire, release, work) | User(acquire, release, work) | Handover)
)";

// One translation after another of the model text, as a host that calls the
// library again and again does.
void translate_model(benchmark::State& state, const char* text) {
  // A file in memory where there is one: the disk's write-back is no part of
  // the translation.
  std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = folder + "/morlune-bench-" + std::to_string(getpid()) + ".pi";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs(text, file);
  std::fclose(file);
  // Diagnostics, if any, go to /dev/null while the benchmark runs; the report
  // goes to the standard output afterwards.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null_device = open("/dev/null", O_WRONLY);
  dup2(null_device, STDOUT_FILENO);
  for (auto _ : state) benchmark::DoNotOptimize(translate_file(path.c_str()));
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null_device);
  close(saved);
  std::remove(path.c_str());
  std::remove((path + ".pr").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::string(text).size()));
}
BENCHMARK_CAPTURE(translate_model, typical, model)->Unit(benchmark::kMicrosecond);
// The cost of a run itself: opening, writing and closing the files.
BENCHMARK_CAPTURE(translate_model, empty, "")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
