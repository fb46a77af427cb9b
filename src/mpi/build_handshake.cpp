#include "mpi/build_handshake.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "fractal/vector_estimate.h"
#include "mpi/mpi_link.h"
#include "mpi/mpi_protocol.h"

namespace zantir::mpi {

// A test builds this file a second time under another name, to play a host with another build.
#ifndef ZANTIR_BUILD_NAME
#define ZANTIR_BUILD_NAME "zantir-mpi " ZANTIR_VERSION
#endif

namespace {

// The layout of this message never changes, so that any two builds can read each other's.
struct BuildCard {
    char build[96];   // version and protocol: must be the same on every rank
    char target[32];  // the vector unit: told, not compared (every unit gives the same bytes)
    char host[MPI_MAX_PROCESSOR_NAME];
};

void copyText(char* to, std::size_t room, const char* text) {
    std::snprintf(to, room, "%s", text);
}

BuildCard ownCard() {
    BuildCard card{};
    char build[sizeof(card.build)];
    std::snprintf(build, sizeof(build), "%s, protocol %d", ZANTIR_BUILD_NAME, kProtocolVersion);
    copyText(card.build, sizeof(card.build), build);
    copyText(card.target, sizeof(card.target), vectorTargetName());
    int length = 0;
    MPI_Get_processor_name(card.host, &length);
    card.host[sizeof(card.host) - 1] = '\0';
    return card;
}

// Waits for a message with `tag` from `source` until the silence limit; false when none came.
bool arrives(int source, int tag, std::chrono::steady_clock::time_point giveUp) {
    int arrived = 0;
    MPI_Status status;
    while (MPI_Iprobe(source, tag, MPI_COMM_WORLD, &arrived, &status) == MPI_SUCCESS &&
           arrived == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return arrived != 0;
}

}  // namespace

// Rank 0's verdict: 0 the builds differ; 1 they agree; 2 they agree and rank 0 beats.
Agreement agreeOnBuild(int rank, int ranks, bool beats) {
    const BuildCard own = ownCard();
    const auto giveUp = std::chrono::steady_clock::now() + rankSilenceLimit();
    if (rank != 0) {
        MPI_Send(&own, sizeof(own), MPI_BYTE, 0, kHello, MPI_COMM_WORLD);
        if (!arrives(0, kHello, giveUp)) {
            std::fprintf(stderr,
                         "\nRank 0 of the MPI job never answered rank %d on %s: it runs "
                         "another build of zantir-mpi, or none.\n",
                         rank, own.host);
            return {};
        }
        int verdict = 0;
        MPI_Recv(&verdict, 1, MPI_INT, 0, kHello, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        return {verdict == 1 || verdict == 2, verdict == 2};
    }
    bool same = true;
    for (int other = 1; other < ranks; ++other) {
        if (!arrives(other, kHello, giveUp)) {
            std::fprintf(stderr,
                         "\nRank %d of the MPI job never said which build it runs: it "
                         "runs another build of zantir-mpi than rank 0 on %s (%s).\n",
                         other, own.host, own.build);
            same = false;
            continue;
        }
        BuildCard card{};
        MPI_Status status;
        MPI_Probe(other, kHello, MPI_COMM_WORLD, &status);
        std::vector<std::byte> message = receiveProbed(status);
        std::memcpy(&card, message.data(), std::min(message.size(), sizeof(card)));
        card.build[sizeof(card.build) - 1] = '\0';
        card.target[sizeof(card.target) - 1] = '\0';
        card.host[sizeof(card.host) - 1] = '\0';
        if (message.size() != sizeof(card) || std::strcmp(card.build, own.build) != 0) {
            std::fprintf(stderr,
                         "\nRank %d of the MPI job, on %s, runs %s; rank 0, on %s, "
                         "runs %s. Every host needs the same build.\n",
                         other, message.size() == sizeof(card) ? card.host : "an unknown host",
                         message.size() == sizeof(card) ? card.build : "another build", own.host,
                         own.build);
            same = false;
        }
    }
    const int verdict = !same ? 0 : beats ? 2 : 1;
    for (int other = 1; other < ranks; ++other) {
        MPI_Send(&verdict, 1, MPI_INT, other, kHello, MPI_COMM_WORLD);
    }
    return {same, beats};
}

}  // namespace zantir::mpi
