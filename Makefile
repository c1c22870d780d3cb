# Drives CMake. `make demo` runs the job on the example data; `make test`
# installs what a fresh machine lacks, then runs every test in a normal and
# in a sanitizer build.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
APT_PACKAGES = cmake g++ make libgtest-dev libncurses-dev tmux python3 python3-dbfread python3-dbf \
               libbenchmark-dev clang libclang-rt-14-dev locales

.PHONY: all build demo test deps clean bench fuzz

all: build

deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp example/qem_rota.dbf example/qem_rota.txt $(BUILD)/demo/
	cd $(BUILD)/demo && ../qem_rota; echo "exit status $$?"
	@echo "--- $(BUILD)/demo/qem_rota_time.txt"; tr -d '\r\032' < $(BUILD)/demo/qem_rota_time.txt
	@echo "--- $(BUILD)/demo/qem_rota_site.txt"; tr -d '\r\032' < $(BUILD)/demo/qem_rota_site.txt

test: build
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEM_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

BENCH_BUILD ?= build-release
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/qem_micro --benchmark_min_time=0.2
	python3 bench/bench.py $(BENCH_BUILD) $(if $(BIG),--big,)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEM_FUZZ=ON -DQEM_SANITIZE=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_header fuzz_import fuzz_colour fuzz_switches
	@for t in header import colour switches; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t > $(FUZZ_BUILD)/fuzz_$$t.log 2>&1; \
	  status=$$?; tail -2 $(FUZZ_BUILD)/fuzz_$$t.log; [ $$status = 0 ] || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
