package dravik;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The Java side of the library, as the desktop application declares it, and
 * the test driver that calls it for real inside one virtual machine.
 *
 *   java -Dmorlune.library=PATH dravik.mainFrm cases FILE.pi...
 *       translates each file in turn; before each run it prints a marker line
 *       "\u0001NAME" so that the caller can split the native diagnostics by run.
 *   java -Dmorlune.library=PATH dravik.mainFrm runs DIR
 *       checks the statuses and files of the run in the scratch folder DIR.
 *   java -Dmorlune.library=PATH dravik.mainFrm small-stack FILE.pi...
 *       translates each file inside a thread with a 512 KB stack.
 *   java -Dmorlune.library=PATH dravik.mainFrm many-runs FILE.pi COUNT
 *       translates the file COUNT times: the same output every time (apart
 *       from the numbering of lifted agents) and a resident size that stays flat.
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

    private static void runs(mainFrm frame, Path dir) throws IOException {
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

        // A character above U+00FF contributes its low byte: U+0161 is 0x61 'a'.
        Path plain = dir.resolve("a.pi");
        write(plain, "agent A = 0\n");
        check(frame.morlune(dir.resolve("\u0161.pi").toString()) == 0, "low byte of U+0161 names a.pi");
        check(Files.exists(dir.resolve("a.pi.pr")), "output beside a.pi");
        check(frame.morlune(dir.resolve("\u4e00.pi").toString()) == 4096, "U+4E00 gives byte 0: no such file");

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
    }

    public static void main(String[] args) throws Exception {
        System.load(new File(System.getProperty("morlune.library")).getAbsolutePath());
        mainFrm frame = new mainFrm();
        String[] rest = java.util.Arrays.copyOfRange(args, 1, args.length);
        switch (args[0]) {
            case "cases":
                cases(frame, rest);
                return;
            case "runs":
                runs(frame, Path.of(rest[0]));
                break;
            case "many-runs":
                manyRuns(frame, rest[0], Integer.parseInt(rest[1]));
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
