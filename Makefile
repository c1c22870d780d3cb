# Drives CMake. `make demo` runs the job on the example data; `make test`
# installs what a fresh machine lacks, then runs every test in a normal and
# in a sanitizer build. Each target installs only the Debian packages it
# needs (with apt-get, as root or through sudo).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
BUILD_PACKAGES = cmake g++ make libgtest-dev libncurses-dev
# The tests' tools: tmux for the terminal, groff for the manual pages, the
# independent dBase readers.
TEST_PACKAGES = tmux groff-base python3 python3-dbfread python3-dbf
BENCH_PACKAGES = libbenchmark-dev python3
FUZZ_PACKAGES = clang libclang-rt-14-dev

.PHONY: all build demo test deps test-deps bench-deps fuzz-deps clean bench fuzz install uninstall

all: build

# Installs the packages named that are missing.
define apt_install
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call apt_install,$(BUILD_PACKAGES))
test-deps:
	$(call apt_install,$(TEST_PACKAGES))
bench-deps:
	$(call apt_install,$(BENCH_PACKAGES))
fuzz-deps:
	$(call apt_install,$(FUZZ_PACKAGES))

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The programs, their manual pages and the nightly-run examples under
# $(DESTDIR)$(PREFIX); uninstall removes what the last install put there.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp example/qem_rota.dbf example/qem_rota.txt $(BUILD)/demo/
	cd $(BUILD)/demo && ../qem_rota; echo "exit status $$?"
	@echo "--- $(BUILD)/demo/qem_rota_time.txt"; tr -d '\r\032' < $(BUILD)/demo/qem_rota_time.txt
	@echo "--- $(BUILD)/demo/qem_rota_site.txt"; tr -d '\r\032' < $(BUILD)/demo/qem_rota_site.txt

test: test-deps build
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEM_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

BENCH_BUILD ?= build-release
bench: deps bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/qem_micro --benchmark_min_time=0.2
	python3 bench/bench.py $(BENCH_BUILD) $(if $(BIG),--big,)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
fuzz: deps fuzz-deps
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
