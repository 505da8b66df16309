# The two commands of the README, and the benchmarks. Everything builds into build/.
BUILD := build
JOBS := $(shell nproc)
RUN_ARGS ?=

.PHONY: test run bench deps build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

run: build
	scripts/run.sh $(RUN_ARGS)

bench: build
	cmake --build $(BUILD) --target bench -j$(JOBS)
