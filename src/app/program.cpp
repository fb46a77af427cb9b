/*
 * Sorts out the command line and hands control to one of three places: runAnimate, runExplore or,
 * for a single image, runSequence. The order of the tests matters, since a first argument that
 * matches no command is taken as the name of a parameter file. For a single image the file is
 * opened, the switch checked and the parameters read before anything is rendered, and each failure
 * on that way prints its message and returns 1.
 */
#include "app/program.h"

#include <cstdio>
#include <cstring>

#include "animate/animate_command.h"
#include "app/run_sequence.h"
#include "explore/explore_command.h"
#include "job/scene_loader.h"
#include "platform/banner.h"
#include "scene/keyword_table.h"
#include "scene/near_word.h"
#include "scene/scene_params.h"

namespace zantir {

namespace {

// Serves both the comparison and the hint after a misspelt switch. The help text spells the switch
// out itself, so a change of name has to be made there too.
constexpr const char* kContinueSwitch = "-continue";

}  // namespace

// Built from two fixed parts around the keyword list. The command line, exit codes and variables
// are plain text here and must be kept in step with the code by hand.
std::string helpText() {
    std::string text =
        "Usage: zantir <parameter file> [-continue]\n"
        "       zantir animate KEY1.par KEY2.par [...] --frames N [--loop] [--linear]\n"
        "                      [--frames-range A:B] [--print-frame K] [-continue]\n"
        "       zantir explore [parameter file] [--port N] [--host ADDR] [--max-rays N]\n"
        "\n"
        "Renders the quaternion Julia set that the parameter file describes into an\n"
        "uncompressed 24-bit TGA image, one line at a time from the top.\n"
        "\n"
        "  -continue   resume an interrupted image: keep the complete lines already in the\n"
        "              output file and render the rest (same parameter file)\n"
        "  explore     serve a page at http://127.0.0.1:8080/ that renders the scene as it is\n"
        "              changed and downloads its parameter file and PNG (Ctrl-C stops it)\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "A first argument of animate, explore, --help or --version is the command: a\n"
        "parameter file of that name is given with its directory, as ./animate.\n"
        "\n"
        "Ctrl-C, SIGTERM or SIGHUP stops the render at once (well within a second); the file\n"
        "then holds every complete line, ready for -continue.\n"
        "\n"
        "The parameter file holds keywords, each followed by its values, separated by any\n"
        "white space and ended by END. Keywords are matched exactly (upper case) and may\n"
        "come in any order; a repeated keyword keeps its last values. The view window is\n"
        "given either by TOPRIGHT_CORNER and BOTTOMLEFT_CORNER, or by CENTER_POSITION,\n"
        "XWIDTH_REAL and YWIDTH_REAL, never both.\n"
        "\n"
        "Keywords:\n";
    // The keyword list is generated, so the text around it only has to explain the general form of
    // the file.
    text += keywordReference();
    text +=
        "\n"
        "Exit status:\n"
        "  0  the image is finished\n"
        "  1  an error in the command line, the parameter file or the run, or a stop by Ctrl-C\n"
        "  3  a floating-point fault (invalid operation, division by zero or overflow)\n"
        "\n"
        "Environment:\n"
        "  OMP_NUM_THREADS  the number of rendering threads (default: one per processor)\n"
        "  ZANTIR_BAND_ROWS the ray rows of the band of start depths (default: as many as fit\n"
        "                   into the free memory); pins the image bytes of a large render\n"
        "  ZANTIR_NO_TONE   any value but an empty one: no falling tone at the end\n";
    return text;
}

int runProgram(int argc, const char* const* argv, Platform& platform) {
    Console& console = platform.console;

    // Asked for by a person or a script, not a run: no screen clearing, no banner.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        // Returned before the clear and the banner, so the output holds the help text alone and
        // can be piped or saved.
        console.print(helpText());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        console.print("zantir " ZANTIR_VERSION "\n");
        return 0;
    }

    // Any number of arguments may follow, and the command checks them itself. It gets only what
    // comes after its name: "zantir animate a.par b.par" passes 2 arguments, the first being
    // a.par.
    if (argc >= 2 && std::strcmp(argv[1], "animate") == 0) {
        return runAnimate(argc - 2, argv + 2, platform);
    }
    if (argc >= 2 && std::strcmp(argv[1], "explore") == 0) {
        // Unlike runAnimate, this one also gets its own name, as argv[0]: "zantir explore a.par"
        // passes 2 arguments, "explore" and a.par. Changing the offset would shift everything it
        // parses.
        return runExplore(argc - 1, argv + 1, platform);
    }

    // From here on it is a run for a single image, and even a usage error appears below the
    // banner.
    console.clear();
    printBanner(console);

    // The count includes the program name: 2 is a parameter file alone, 3 a file and a switch.
    if (argc < 2 || argc > 3) {
        console.print("\nUsage: ZANTIR <Parameter File> [-continue]");
        console.print("\nSee description in ZANTIR.DOC");
        console.print("\n");
        return 1;
    }

    const char* parameterFile = argv[1];
    // Opened before the switch is looked at, and open until the run is over.
    SceneLoader loader(parameterFile);
    // Comes before the switch check, so with both an unreadable file and an unknown switch the
    // message is about the file.
    if (!loader.opened()) {
        console.print(format("\nCannot open parameter file '%s'", parameterFile));
        console.print("\n");
        return 1;
    }

    SceneParams params;
    if (argc == 3) {
        if (std::strcmp(argv[2], kContinueSwitch) != 0) {
            console.print(format("\nUnknown switch '%s'", argv[2]));
            // The hint is an addition only: a near miss is still refused and never taken as the
            // switch.
            if (nearContinueSwitch(argv[2])) {
                console.note(format("\nDid you mean %s?", kContinueSwitch));
            }
            console.print("\n");
            return 1;
        }
        // Set on the same object that loader.read fills next; the flag comes from the command line
        // and travels to the job inside the parameters.
        params.continueFlag = true;
    }

    console.print(format("\nProcessing parameter file '%s'...", parameterFile));
    const LoadError error = loader.read(params);
    // Told apart before the general test, so that a stop is not reported as an error at some line
    // of the file.
    if (error.kind == LoadError::Kind::stopped) {
        console.note(format("\nStopped while reading parameter file '%s'\n", parameterFile));
        return 1;
    }
    if (error) {
        console.print(
            format("\nError in parameter file '%s' at line %d", parameterFile, error.entry));
        console.note("\n" + error.text);
        console.print("\n");
        return 1;
    }
    // The loader is still in scope during this call, which is what keeps the parameter file open
    // for the whole render.
    return runSequence(params, platform);
}

}  // namespace zantir
