# Thin wrapper over the CMake presets so that the two everyday commands are short.
JOBS ?= $(shell nproc)
# WERROR=ON makes every compiler warning an error (CI builds so).
WERROR ?= OFF
CONFIGURE_FLAGS = -DZANTIR_WERROR=$(WERROR)
EXAMPLE ?= examples/julia.par
# Where `make install` puts the program, its modules, the manual page and the examples.
PREFIX ?= /usr/local

.PHONY: all build run test asan tsan bench fuzz gallery examples animations docs format format-check install clean \
	portable-check

all: build

build:
	@tools/install_deps.sh build
	cmake --preset release $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

# Build, then render the bundled example into out/.
run: build
	mkdir -p out
	./build/release/zantir $(EXAMPLE)

test: build
	ctest --preset release -j $(JOBS)

install: build
	cmake --install build/release --prefix $(PREFIX)

asan:
	cmake --preset asan-ubsan $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset asan-ubsan -j $(JOBS)
	ctest --preset asan-ubsan -j $(JOBS)

tsan:
	cmake --preset tsan $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Render every example into out/.
examples: build
	mkdir -p out
	for par in examples/*.par; do ./build/release/zantir $$par >/dev/null || exit 1; echo "$$par"; done

# Render every animation of examples/animations/ into out/<name>/, with its own options.
animations: build
	for dir in examples/animations/*/; do name=$$(basename $$dir); mkdir -p out/$$name; \
		./build/release/zantir animate $${dir%/}/key*.par $$(cat $${dir%/}/options) >/dev/null || exit 1; \
		echo "out/$$name/"; done

# Small images of every example for the README's gallery, in docs/gallery/.
gallery: build
	tools/make_gallery.sh

# The manual page and the keyword table of docs/guide.md, from the keyword table of the program.
docs: build
	./build/release/make_docs man docs/zantir.1
	./build/release/make_docs keywords docs/guide.md

# The same bytes with the C library on its other code paths and on aarch64 under qemu.
portable-check: build
	tools/check_portable_bytes.sh

fuzz:
	fuzz/run

# Every C++ file of the tree in the form .clang-format gives it.
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' \
	'bench/*.h' 'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
format:
	clang-format -i $(FORMAT_FILES)
format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

bench: build
	./build/release/distance_estimate_bench

clean:
	rm -rf build out
