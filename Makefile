# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Unity batches are on by default; `make build UNITY=OFF` compiles each source alone (quicker
# rebuilds while editing one file). Given, it is written into the build folder's configuration.
UNITY ?=
ifneq ($(UNITY),)
UNITY_FLAG := -DQAVO_UNITY_BUILD=$(UNITY)
endif

.PHONY: all deps configure build test check-headers check-unity-names run bench sanitize clean

all: build

deps:
	@scripts/setup-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(UNITY_FLAG) $(CMAKE_FLAGS); \
	elif [ -n "$(UNITY_FLAG)" ]; then cmake $(BUILD) $(UNITY_FLAG); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	scripts/test.sh $(BUILD)

# Every header and every source compiled alone, syntax only: a unity batch must not hide a missing
# include (cmake/QavoCheckAlone.cmake). CI runs it after `make test`.
check-headers: configure
	cmake --build $(BUILD) -j $(JOBS) --target check-headers

# Only its quick part: no file-local name defined twice in one library or test program.
check-unity-names: configure
	cmake --build $(BUILD) --target check-unity-names

# A trial station: unless the caller chose a run root, its data tree, hot folder, database and
# settings lie in a folder of the build tree, so it runs without root on an unprepared machine; an
# empty run root gets the starter data set first (scripts/run.sh).
run: build
	scripts/run.sh $(BUILD)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAVO_BUILD_TESTS=OFF -DQAVO_BUILD_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/qavo_bench_*; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b"; done; true

# The whole suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, in a build
# folder of its own; the test script sees the sanitized build and sets the sanitizers' options.
sanitize: deps
	@if [ ! -f $(BUILD)-sanitize/build.ninja ]; then \
	  cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQAVO_SANITIZE=ON $(CMAKE_FLAGS); fi
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	scripts/test.sh $(BUILD)-sanitize

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-sanitize
