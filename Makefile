# VESK developer commands.
#   make run    install what is missing, build, install the VST3, start the Standalone
#   make test   install what is missing, build, run every test
#   make bench  build and run the benchmarks
#   make fuzz   fuzz the state chunk decoder and the session archive reader (libFuzzer)
#   make tsan   processor (with its real-time guard) and engine tests under ThreadSanitizer (slow JUCE build)
#   make format apply .clang-format to our sources
#   make docs   write docs/live-coding-reference.md from the runtime's reference table
#   make check-windows  cross-compile the grid's Windows serial layer (MinGW-w64)

BUILD_DIR    ?= build
ASAN_DIR     ?= build-asan
TSAN_DIR     ?= build-tsan
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
VST3_DIR     ?= $(HOME)/.vst3
STANDALONE   := $(BUILD_DIR)/VESK_artefacts/Release/Standalone/VESK

.PHONY: all deps configure build build-asan test test-main test-asan tsan run bench fuzz format clean check-windows docs

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	    cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

build-asan: deps
	@if [ ! -f $(ASAN_DIR)/CMakeCache.txt ]; then \
	    cmake -S . -B $(ASAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	          -DVESK_WITH_JUCE=OFF -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF; \
	fi
	cmake --build $(ASAN_DIR) --parallel $(JOBS)

test-main: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure --parallel $(JOBS)

test: test-main test-asan

# The threaded tests (record toggles against running audio, read-outs during
# playback) under ThreadSanitizer. Not part of `make test`: JUCE built with
# -fsanitize=thread takes several minutes. setarch -R: TSan needs a fixed layout.
docs: configure
	cmake --build $(BUILD_DIR) --target vesk_lua_reference_page
	$(BUILD_DIR)/runtime/vesk_lua_reference_page > docs/live-coding-reference.md

tsan: deps
	@if [ ! -f $(TSAN_DIR)/CMakeCache.txt ]; then \
	    cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_BENCH=OFF \
	          -DCMAKE_C_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" \
	          -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread; \
	fi
	cmake --build $(TSAN_DIR) --parallel $(JOBS) --target vesk_processor_tests vesk_processor_realtime_tests vesk_engine_tests
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tools/tsan-suppressions.txt setarch -R $(TSAN_DIR)/tests/processor/vesk_processor_tests
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tools/tsan-suppressions.txt setarch -R $(TSAN_DIR)/tests/processor-realtime/vesk_processor_realtime_tests
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tools/tsan-suppressions.txt setarch -R $(TSAN_DIR)/tests/engine/vesk_engine_tests

run: build
	mkdir -p $(VST3_DIR)
	rm -rf $(VST3_DIR)/VESK.vst3
	cp -r $(BUILD_DIR)/VESK_artefacts/Release/VST3/VESK.vst3 $(VST3_DIR)/
	@echo "Installed $(VST3_DIR)/VESK.vst3"
	@if [ -n "$$DISPLAY" ]; then \
	    $(STANDALONE); \
	else \
	    echo "No display: starting the Standalone under xvfb-run"; \
	    xvfb-run -a $(STANDALONE); \
	fi

bench: build
	cmake --build $(BUILD_DIR) --target run-benchmarks

# libFuzzer on the state chunk decoder and the session archive reader (needs
# clang and libclang-rt-14-dev); FUZZ_SECONDS sets each one's run time. New
# findings go into tests/settings/state-corpus and tests/editor/archive-corpus.
fuzz: deps
	$(MAKE) -f tools/fuzz/Makefile.fuzz run

check-windows:
	./tools/windows-check/check-grid.sh

format:
	find engine settings processor grid editor runtime tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-windows-check
