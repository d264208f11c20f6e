# Front end to CMake. Every target first installs the Debian packages that are missing.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_SECONDS ?= 600

.PHONY: all build demo test install check-install check-exports sanitize asan tsan lint bench soak soak-tsan fuzz deps clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# A host renders frames and audio from another process, then nothing of it is left running.
demo: build
	@scripts/run-demo build/release/bin build/release/demo-frame.ppm

test: build
	@ctest --preset release -j $(JOBS) $(CTEST_ARGS)

install: build
	@cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

# Installs into a temporary prefix and builds the examples and every header against it alone.
check-install: build
	@scripts/check-install build/release

# Each shared library exports what its public headers define, and nothing of Asio, std or Boost.
check-exports: build
	@scripts/check-exports build/release/lib/liborvella.so include
	@scripts/check-exports build/release/lib/libzelplatform.so platform

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j $(JOBS) $(CTEST_ARGS)

sanitize: asan tsan

lint: build
	@scripts/install-deps lint
	@JOBS=$(JOBS) scripts/lint

# Both benchmarks run; either one's miss fails the target.
bench: build
	@status=0; build/release/bin/orvella_bench $(BENCH_ARGS) || status=1; \
	  build/release/bin/orvella_frame_bench $(BENCH_ARGS) || status=1; exit $$status

# About a minute of rendering from real processes while the application is killed 50 times and the
# broker 5 times; it leaves no process and no shared memory behind.
soak: build
	@build/release/bin/orvella_soak $(SOAK_ARGS)

# A shorter soak under TSan, the stand-in broker and application built with it too.
SOAK_TSAN_ARGS ?= --requests=3000 --server-kills=10 --broker-kills=2 --patience=120
soak-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target orvella_soak
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/bin/orvella_soak $(SOAK_TSAN_ARGS)

# Hostile bytes: the message decoder and every reader of what it decodes, under ASan and UBSan.
# New inputs it finds stay in build/fuzz/corpus; the seeds in fuzz/corpus are only read.
fuzz: deps
	@scripts/install-deps fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/corpus build/fuzz/findings
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build/fuzz/bin/orvella_fuzz \
	  -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -dict=fuzz/wire.dict -artifact_prefix=build/fuzz/findings/ \
	  build/fuzz/corpus fuzz/corpus

clean:
	@rm -rf build
