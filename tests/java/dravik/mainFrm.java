package dravik;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The Java side of the library, as the desktop application declares it, and
 * the test driver that calls it for real inside one virtual machine.
 *
 *   java -Dmorlune.library=PATH dravik.mainFrm cases FILE.pi...
 *       translates each file in turn; before each run it prints a marker line
 *       "\u0001NAME" so that the caller can split the native diagnostics by run.
 *   java -Dmorlune.library=PATH dravik.mainFrm runs DIR
 *       checks the statuses and files of the run in the scratch folder DIR,
 *       paths beyond ASCII (the locale must be a UTF-8 one, so that Java
 *       names files as the library does) and runs from several threads.
 *   java -Dmorlune.library=PATH dravik.mainFrm small-stack FILE.pi...
 *       translates each file inside a thread with a 512 KB stack.
 *   java -Dmorlune.library=PATH dravik.mainFrm many-runs FILE.pi COUNT
 *       translates the file COUNT times: the same output every time (apart
 *       from the numbering of lifted agents) and a resident size that stays flat.
 *   java -Dmorlune.library=PATH dravik.mainFrm parallel-runs DIR ROUNDS
 *       writes two models into DIR, translates each alone, then both at once
 *       from two threads, ROUNDS times: statuses 0 and the files of the runs
 *       alone every time. The native diagnostics of the runs alone come
 *       between the lines "-- alone" and "-- together", those of the runs side
 *       by side between "-- together" and "-- end", for the caller to compare.
 *   java -Dmorlune.library=PATH dravik.mainFrm whole-files DIR ROUNDS
 *       eight threads translate one file at once, ROUNDS times, then eight
 *       threads translate four files whose FILE.pr cannot be created (so
 *       that all go to out.pr in the current directory): every round leaves
 *       one run's whole model, and no temporary file is left.
 */
public class mainFrm {
    public native int morlune(String path);

    private static int passed = 0;
    private static int failed = 0;

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + what);
        }
    }

    private static void write(Path path, String text) throws IOException {
        Files.write(path, text.getBytes(StandardCharsets.ISO_8859_1));
    }

    private static String read(Path path) throws IOException {
        return new String(Files.readAllBytes(path), StandardCharsets.ISO_8859_1);
    }

    private static void cases(mainFrm frame, String[] files) {
        for (String file : files) {
            System.out.println("\u0001" + new File(file).getName());
            System.out.flush();
            int status = frame.morlune(file);
            System.out.flush();
            if (status != 0) System.out.println("\u0002status " + status);
        }
    }

    private static void smallStack(mainFrm frame, String[] files) throws InterruptedException {
        int[] statuses = new int[files.length];
        Thread worker = new Thread(null, () -> {
            for (int i = 0; i < files.length; i++) statuses[i] = frame.morlune(files[i]);
        }, "morlune-small-stack", 512 * 1024);
        worker.start();
        worker.join();
        for (int i = 0; i < files.length; i++) check(statuses[i] == 0, "status of " + files[i]);
    }

    private static long residentKilobytes() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return -1;
    }

    private static void manyRuns(mainFrm frame, String file, int count) throws IOException {
        Path output = Path.of(file + ".pr");
        String first = null;
        // The JVM's own resident size climbs for the first few thousand runs
        // (compiled code, heap sizing); the library's must stay flat after that.
        int warmUp = count / 4;
        long settled = 0;
        int differing = 0;
        for (int i = 0; i < count; i++) {
            if (frame.morlune(file) != 0) {
                check(false, "status of run " + i);
                return;
            }
            String text = read(output).replaceAll("_tmp_proc_\\d+", "_tmp_proc_N");
            if (first == null) first = text;
            else if (!text.equals(first)) differing++;
            if (i == warmUp) settled = residentKilobytes();
        }
        long end = residentKilobytes();
        System.out.println("resident size after " + warmUp + " runs: " + settled + " kB, after " + count + ": " + end + " kB");
        check(differing == 0, differing + " runs gave another output");
        check(end - settled < 8 * 1024, "resident size grew by " + (end - settled) + " kB");
    }

    private static void runs(mainFrm frame, Path dir) throws IOException, InterruptedException {
        Path source = dir.resolve("model.pi");
        Path output = dir.resolve("model.pi.pr");
        write(source, "agent A = x.0 | y.0\n");

        // An empty path opens nothing and creates nothing.
        check(frame.morlune("") == 4096, "empty path gives 4096");
        check(!Files.exists(Path.of(".pr")), "empty path creates no file");

        check(frame.morlune(dir.resolve("missing.pi").toString()) == 4096, "missing file gives 4096");
        check(!Files.exists(dir.resolve("missing.pi.pr")), "missing file creates no output");

        // A directory is no source.
        check(frame.morlune(dir.toString()) == 4096, "directory gives 4096");

        // An existing output is overwritten.
        write(output, "stale");
        check(frame.morlune(source.toString()) == 0, "translation gives 0");
        String first = read(output);
        check(first.startsWith("/* mtype for 0-argument channels */\n"), "output overwritten");
        check(first.contains("_tmp_proc_"), "lifted agent written");

        // The second call in the same process starts from an empty model and
        // numbers its lifted agents after those of the first.
        check(frame.morlune(source.toString()) == 0, "second translation gives 0");
        String second = read(output);
        check(!second.equals(first), "lifted agents numbered on");
        check(second.replaceAll("_tmp_proc_\\d+", "_tmp_proc_N").equals(first.replaceAll("_tmp_proc_\\d+", "_tmp_proc_N")),
              "nothing else carries over");

        // The path is UTF-8 on disk, whatever the locale: U+012F is one
        // character of two bytes, not the byte 0x2F '/'.
        Files.createDirectory(dir.resolve("x"));
        write(dir.resolve("x").resolve("y.pi"), "agent Wrong = 0\n");
        Path unusual = dir.resolve("x\u012Fy.pi");
        write(unusual, "agent Right = 0\n");
        check(frame.morlune(unusual.toString()) == 0, "U+012F in the path gives 0");
        check(Files.exists(dir.resolve("x\u012Fy.pi.pr")), "output beside x\u012Fy.pi");
        check(!Files.exists(dir.resolve("x").resolve("y.pi.pr")), "x/y.pi not translated");
        Path accented = dir.resolve("\u00e9.pi");
        write(accented, "agent E = 0\n");
        check(frame.morlune(accented.toString()) == 0, "\u00e9.pi gives 0");
        check(Files.exists(dir.resolve("\u00e9.pi.pr")), "output beside \u00e9.pi");
        Path emoji = dir.resolve("\ud83d\ude00.pi");
        write(emoji, "agent F = 0\n");
        check(frame.morlune(emoji.toString()) == 0, "a surrogate pair is one character");
        check(Files.exists(dir.resolve("\ud83d\ude00.pi.pr")), "output beside the surrogate pair's file");
        // A U+0000 or a lone surrogate names no file: the path does not end
        // at the NUL (that would name model.pi).
        check(frame.morlune(source + "\u0000x") == 4096, "a NUL inside the path gives 4096");
        check(frame.morlune(dir + "/\ud83d.pi") == 4096, "a lone surrogate gives 4096");
        check(frame.morlune(null) == 4096, "null gives 4096");

        // What is no source is refused at once, and nothing is created beside it.
        Path fifo = dir.resolve("fifo.pi");
        mkfifo(fifo);
        check(frame.morlune(fifo.toString()) == 4096, "a FIFO without a writer gives 4096");
        check(frame.morlune("/dev/null") == 4096, "/dev/null gives 4096");
        check(!Files.exists(Path.of("/dev/null.pr")), "/dev/null.pr not created");

        // The .pr name unusable: the output goes to out.pr in the current directory.
        Path blocked = dir.resolve("blocked.pi");
        write(blocked, "agent B = 0\n");
        Files.createDirectory(dir.resolve("blocked.pi.pr"));
        Path fallback = Path.of("out.pr").toAbsolutePath();
        Files.deleteIfExists(fallback);
        check(frame.morlune(blocked.toString()) == 0, "fallback gives 0");
        check(Files.exists(fallback) && read(fallback).contains("proctype B()"), "out.pr written");

        // Both unusable: 8192, and the next run still works.
        Files.delete(fallback);
        Files.createDirectory(fallback);
        check(frame.morlune(blocked.toString()) == 8192, "no output gives 8192");
        Files.delete(fallback);
        check(frame.morlune(source.toString()) == 0, "run after 8192 gives 0");

        // FILE.pr a FIFO or a link to the source: the output goes to out.pr
        // and the source is left as it is.
        Path fed = dir.resolve("fed.pi");
        write(fed, "agent G = 0\n");
        mkfifo(dir.resolve("fed.pi.pr"));
        Files.deleteIfExists(fallback);
        check(frame.morlune(fed.toString()) == 0, "FILE.pr a FIFO gives 0");
        check(Files.exists(fallback) && read(fallback).contains("proctype G()"), "FILE.pr a FIFO: out.pr written");
        Path linked = dir.resolve("linked.pi");
        write(linked, "agent H = 0\n");
        Files.createSymbolicLink(dir.resolve("linked.pi.pr"), linked);
        Files.deleteIfExists(fallback);
        check(frame.morlune(linked.toString()) == 0, "FILE.pr a link to the source gives 0");
        check(read(linked).equals("agent H = 0\n"), "the source is intact");
        check(Files.exists(fallback) && read(fallback).contains("proctype H()"), "FILE.pr the source: out.pr written");
    }

    private static void mkfifo(Path path) throws IOException, InterruptedException {
        Process made = new ProcessBuilder("mkfifo", path.toString()).inheritIO().start();
        if (made.waitFor() != 0) throw new IOException("mkfifo " + path);
    }

    // Several threads translate at once, as a user who clicks twice would
    // make them: the library takes the runs in turn.
    private static void threads(mainFrm frame, Path dir) throws IOException, InterruptedException {
        int count = 4;
        int rounds = 50;
        Path[] sources = new Path[count];
        for (int i = 0; i < count; i++) {
            sources[i] = dir.resolve("thread" + i + ".pi");
            write(sources[i], "agent T" + i + " = x.0 | y.0\n");
        }
        int[] failures = new int[count];
        Thread[] workers = new Thread[count];
        for (int i = 0; i < count; i++) {
            int own = i;
            workers[i] = new Thread(() -> {
                for (int n = 0; n < rounds; n++)
                    if (frame.morlune(sources[own].toString()) != 0) failures[own]++;
            });
        }
        for (Thread worker : workers) worker.start();
        for (Thread worker : workers) worker.join();
        for (int i = 0; i < count; i++) {
            check(failures[i] == 0, failures[i] + " runs of thread " + i + " failed");
            String output = read(dir.resolve("thread" + i + ".pi.pr"));
            check(output.contains("proctype T" + i + "()") && output.endsWith("\t\t}\n}\n"),
                  "output of thread " + i);
        }
    }

    // Two models for runs side by side, with free names, and so lines of
    // diagnostics, in every agent (and fewer agents than the reader's limit);
    // the relays lift an agent out of each definition, the echoes none.
    private static String relays(int count) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++)
            text.append("agent Relay").append(i).append("(inp, outp) = inp(v).('outp<v>.Relay").append((i + 1) % count)
                .append("(inp, outp) | 'log").append(i).append("<v>.0) + [inp # outp] t.Relay").append(i).append("(outp, inp)\n");
        return text.toString();
    }

    private static String echoes(int count) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++)
            text.append("agent Echo").append(i).append("(x) = x(y).'y<z").append(i).append(">.x(w).'w<y>.Echo").append((i + 1) % count)
                .append("(x) + 'z").append(i).append("<x>.'u").append(i).append(".0 + t.Echo").append(i).append("(x)\n");
        return text.toString();
    }

    // A run numbers its lifted agents on from those of every run before it,
    // in whichever thread: number them afresh, in the order of first use.
    private static String renumberLifted(String text) {
        Map<String, String> numbers = new HashMap<>();
        Matcher lifted = Pattern.compile("_tmp_proc_\\d+").matcher(text);
        StringBuilder renumbered = new StringBuilder();
        while (lifted.find())
            lifted.appendReplacement(renumbered, numbers.computeIfAbsent(lifted.group(), name -> "_tmp_proc_" + numbers.size()));
        lifted.appendTail(renumbered);
        return renumbered.toString();
    }

    // Two threads start a run each at the same moment, on different files;
    // each must write what it writes alone. Nothing but the library writes to
    // standard output between the markers: the checks come after "-- end".
    private static void parallelRuns(mainFrm frame, Path dir, int rounds) throws Exception {
        Path[] sources = { dir.resolve("relays.pi"), dir.resolve("echoes.pi") };
        write(sources[0], relays(6000));
        write(sources[1], echoes(8000));
        int[] aloneStatuses = new int[2];
        String[] alone = new String[2];
        System.out.println("-- alone");
        System.out.flush();
        for (int i = 0; i < 2; i++) {
            aloneStatuses[i] = frame.morlune(sources[i].toString());
            alone[i] = renumberLifted(read(Path.of(sources[i] + ".pr")));
        }
        System.out.println("-- together");
        System.out.flush();
        CyclicBarrier start = new CyclicBarrier(2);
        int[] failures = new int[2];
        int[] differing = new int[2];
        int overlapping = 0;
        for (int round = 0; round < rounds; round++) {
            int[] statuses = new int[2];
            long[] begun = new long[2];
            long[] ended = new long[2];
            Thread[] workers = new Thread[2];
            for (int i = 0; i < 2; i++) {
                int own = i;
                workers[i] = new Thread(() -> {
                    try {
                        start.await();
                    } catch (Exception e) {
                        statuses[own] = -1;
                        return;
                    }
                    begun[own] = System.nanoTime();
                    statuses[own] = frame.morlune(sources[own].toString());
                    ended[own] = System.nanoTime();
                });
            }
            for (Thread worker : workers) worker.start();
            for (Thread worker : workers) worker.join();
            for (int i = 0; i < 2; i++) {
                if (statuses[i] != 0) failures[i]++;
                else if (!renumberLifted(read(Path.of(sources[i] + ".pr"))).equals(alone[i])) differing[i]++;
            }
            if (begun[0] < ended[1] && begun[1] < ended[0]) overlapping++;
        }
        System.out.println("-- end");
        System.out.println(overlapping + " of " + rounds + " rounds with the two runs overlapping");
        for (int i = 0; i < 2; i++) {
            check(aloneStatuses[i] == 0, "status of " + sources[i] + " alone");
            check(failures[i] == 0, failures[i] + " runs of " + sources[i] + " side by side failed");
            check(differing[i] == 0, differing[i] + " runs of " + sources[i] + " side by side gave another output");
        }
        check(alone[0].contains("_tmp_proc_") && !alone[1].contains("_tmp_proc_"), "lifted agents in the relays only");
        // The second thread may start only once the first has finished (a
        // busy machine): most rounds must still have the calls overlapping.
        check(2 * overlapping >= rounds, "only " + overlapping + " rounds overlapping");
    }

    // The names in dir that begin with a dot: temporary files of runs.
    private static java.util.List<String> hiddenFiles(Path dir) throws IOException {
        java.util.List<String> names = new java.util.ArrayList<>();
        try (var entries = Files.list(dir)) {
            entries.map(p -> p.getFileName().toString()).filter(n -> n.startsWith(".")).forEach(names::add);
        }
        return names;
    }

    // Eight threads start a run each at the same moment; returns the number
    // of runs whose status was not 0.
    private static int together(mainFrm frame, Path[] sources) throws InterruptedException {
        int threads = 8;
        CyclicBarrier start = new CyclicBarrier(threads);
        int[] statuses = new int[threads];
        Thread[] workers = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            int own = i;
            workers[i] = new Thread(() -> {
                try {
                    start.await();
                } catch (Exception e) {
                    statuses[own] = -1;
                    return;
                }
                statuses[own] = frame.morlune(sources[own % sources.length].toString());
            });
        }
        for (Thread worker : workers) worker.start();
        for (Thread worker : workers) worker.join();
        int failures = 0;
        for (int status : statuses) if (status != 0) failures++;
        return failures;
    }

    // Runs at once on one file, and runs at once that all fall back to
    // out.pr: each run writes a whole model of its own and puts it in place
    // in one step, so that the file is one run's model, never pieces of two.
    private static void wholeFiles(mainFrm frame, Path dir, int rounds) throws Exception {
        Path same = dir.resolve("same.pi");
        write(same, relays(800));
        check(frame.morlune(same.toString()) == 0, "status of the file alone");
        String alone = renumberLifted(read(Path.of(same + ".pr")));
        int failures = 0;
        int mixed = 0;
        for (int round = 0; round < rounds; round++) {
            failures += together(frame, new Path[] { same });
            if (!renumberLifted(read(Path.of(same + ".pr"))).equals(alone)) mixed++;
        }
        check(failures == 0, failures + " runs on one file failed");
        check(mixed == 0, mixed + " of " + rounds + " rounds on one file left no whole model");
        check(hiddenFiles(dir).isEmpty(), "temporary files left beside the file: " + hiddenFiles(dir));

        // Four sources in a folder where no FILE.pr can be made: read-only,
        // and, for a user whom that does not stop, each FILE.pr a directory.
        Path folder = dir.resolve("read-only");
        Files.createDirectory(folder);
        Path[] sources = new Path[4];
        for (int i = 0; i < 4; i++) {
            sources[i] = folder.resolve("m" + i + ".pi");
            write(sources[i], i % 2 == 0 ? relays(300 * (i + 1)) : echoes(300 * (i + 1)));
            Files.createDirectory(Path.of(sources[i] + ".pr"));
        }
        check(folder.toFile().setWritable(false, false), "folder made read-only");
        Path fallback = Path.of("out.pr").toAbsolutePath();
        String[] models = new String[4];
        for (int i = 0; i < 4; i++) {
            check(frame.morlune(sources[i].toString()) == 0, "status of " + sources[i] + " alone");
            models[i] = renumberLifted(read(fallback));
        }
        failures = 0;
        mixed = 0;
        int fallbackRounds = Math.max(15, rounds / 2);
        for (int round = 0; round < fallbackRounds; round++) {
            failures += together(frame, sources);
            String written = renumberLifted(read(fallback));
            boolean whole = false;
            for (String model : models) whole |= written.equals(model);
            if (!whole) mixed++;
        }
        folder.toFile().setWritable(true, false);
        check(failures == 0, failures + " runs into out.pr failed");
        check(mixed == 0, mixed + " of " + fallbackRounds + " rounds into out.pr left none of the four models");
        check(hiddenFiles(fallback.getParent()).isEmpty(), "temporary files left beside out.pr: " + hiddenFiles(fallback.getParent()));
    }

    public static void main(String[] args) throws Exception {
        System.load(new File(System.getProperty("morlune.library")).getAbsolutePath());
        mainFrm frame = new mainFrm();
        String[] rest = java.util.Arrays.copyOfRange(args, 1, args.length);
        switch (args[0]) {
            case "cases":
                cases(frame, rest);
                return;
            case "runs": {
                // A run that waits for ever (a FIFO opened for reading) must
                // fail the test, not hang it.
                Thread watchdog = new Thread(() -> {
                    try {
                        Thread.sleep(120_000);
                    } catch (InterruptedException e) {
                        return;
                    }
                    System.out.println("FAIL: the runs did not end within two minutes");
                    System.exit(1);
                });
                watchdog.setDaemon(true);
                watchdog.start();
                runs(frame, Path.of(rest[0]));
                threads(frame, Path.of(rest[0]));
                break;
            }
            case "many-runs":
                manyRuns(frame, rest[0], Integer.parseInt(rest[1]));
                break;
            case "parallel-runs":
                parallelRuns(frame, Path.of(rest[0]), Integer.parseInt(rest[1]));
                break;
            case "whole-files":
                wholeFiles(frame, Path.of(rest[0]), Integer.parseInt(rest[1]));
                break;
            case "small-stack":
                smallStack(frame, rest);
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
