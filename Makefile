# Thin wrapper over the CMake presets so that the two everyday commands are short.
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/julia.par

.PHONY: all build run test asan tsan bench fuzz gallery install clean

all: build

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Build, then render the bundled example into out/.
run: build
	mkdir -p out
	./build/release/zantir $(EXAMPLE)

test: build
	ctest --preset release -j $(JOBS)

asan:
	cmake --preset asan-ubsan >/dev/null
	cmake --build --preset asan-ubsan -j $(JOBS)
	ctest --preset asan-ubsan -j $(JOBS)

tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: build
	./build/release/distance_estimate_bench

clean:
	rm -rf build out
