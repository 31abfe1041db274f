! The checked Fortran interface to liblog: `use covlog`.
!
! Every call is checked by the compiler: a wrong argument order, count or
! kind does not compile, where the library's twins (cov_log_, ...), which
! take every argument by address with no interface, accept anything. Values
! may be real(4), real(8) or real(10); each is widened exactly to the
! extended value the library records. The count is the array's size.
!
!   call cov_log(x)                 ! one value, or an array of them
!   call cov_log([a, b, c])         ! several values of one kind
!   call cov_spec_log(delta, ideal) ! delta and the ideal values, of one kind
!   call cov_check(n)               ! log.cov against spec.cov, verdict in sat.cov
!
! cov_arr_log and cov_arr_spec_log are the same as cov_log and cov_spec_log.
! The files are the twins' own: "log.cov" (section "result"), "spec.cov",
! "sat.cov" in the working directory.
module covlog
  use, intrinsic :: iso_c_binding, only: c_int32_t, c_long_double, c_ptr, c_loc, c_null_ptr
  implicit none
  private
  public :: cov_log, cov_arr_log, cov_spec_log, cov_arr_spec_log, cov_check, covlog_real

  ! The kind of the extended values the library records: real(10).
  integer, parameter :: covlog_real = c_long_double

  interface
    subroutine arr_log_twin(values, count) bind(C, name='cov_arr_log_')
      import :: c_ptr, c_int32_t
      type(c_ptr), intent(in) :: values
      integer(c_int32_t), intent(in) :: count
    end subroutine arr_log_twin
    subroutine arr_spec_log_twin(delta, count, values) bind(C, name='cov_arr_spec_log_')
      import :: c_ptr, c_int32_t, c_long_double
      real(c_long_double), intent(in) :: delta
      integer(c_int32_t), intent(in) :: count
      type(c_ptr), intent(in) :: values
    end subroutine arr_spec_log_twin
    ! Compares entries 1 to count of log.cov with spec.cov; prints "true" or
    ! "false" and writes it to sat.cov.
    subroutine cov_check(count) bind(C, name='cov_check_')
      import :: c_int32_t
      integer(c_int32_t), intent(in) :: count
    end subroutine cov_check
  end interface

  interface cov_log
    module procedure log_r4, log_r8, log_r10, log_one_r4, log_one_r8, log_one_r10
  end interface cov_log
  interface cov_arr_log
    module procedure log_r4, log_r8, log_r10, log_one_r4, log_one_r8, log_one_r10
  end interface cov_arr_log
  interface cov_spec_log
    module procedure spec_r4, spec_r8, spec_r10, spec_one_r4, spec_one_r8, spec_one_r10
  end interface cov_spec_log
  interface cov_arr_spec_log
    module procedure spec_r4, spec_r8, spec_r10, spec_one_r4, spec_one_r8, spec_one_r10
  end interface cov_arr_spec_log

contains

  ! The one place values reach the library: widened, then logged.
  subroutine log_wide(wide)
    real(c_long_double), intent(in), target, contiguous :: wide(:)
    type(c_ptr) :: p
    p = c_null_ptr
    if (size(wide) > 0) p = c_loc(wide)
    call arr_log_twin(p, int(size(wide), c_int32_t))
  end subroutine log_wide

  subroutine spec_wide(delta, wide)
    real(c_long_double), intent(in) :: delta
    real(c_long_double), intent(in), target, contiguous :: wide(:)
    type(c_ptr) :: p
    p = c_null_ptr
    if (size(wide) > 0) p = c_loc(wide)
    call arr_spec_log_twin(delta, int(size(wide), c_int32_t), p)
  end subroutine spec_wide

  subroutine log_r4(values)
    real(4), intent(in) :: values(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(values)))
    wide = real(values, c_long_double)
    call log_wide(wide)
  end subroutine log_r4

  subroutine log_r8(values)
    real(8), intent(in) :: values(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(values)))
    wide = real(values, c_long_double)
    call log_wide(wide)
  end subroutine log_r8

  subroutine log_r10(values)
    real(c_long_double), intent(in) :: values(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(values)))
    wide = values
    call log_wide(wide)
  end subroutine log_r10

  subroutine log_one_r4(value)
    real(4), intent(in) :: value
    call log_wide([real(value, c_long_double)])
  end subroutine log_one_r4

  subroutine log_one_r8(value)
    real(8), intent(in) :: value
    call log_wide([real(value, c_long_double)])
  end subroutine log_one_r8

  subroutine log_one_r10(value)
    real(c_long_double), intent(in) :: value
    call log_wide([value])
  end subroutine log_one_r10

  subroutine spec_r4(delta, ideal)
    real(4), intent(in) :: delta, ideal(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(ideal)))
    wide = real(ideal, c_long_double)
    call spec_wide(real(delta, c_long_double), wide)
  end subroutine spec_r4

  subroutine spec_r8(delta, ideal)
    real(8), intent(in) :: delta, ideal(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(ideal)))
    wide = real(ideal, c_long_double)
    call spec_wide(real(delta, c_long_double), wide)
  end subroutine spec_r8

  subroutine spec_r10(delta, ideal)
    real(c_long_double), intent(in) :: delta, ideal(:)
    real(c_long_double), allocatable :: wide(:)
    allocate(wide(size(ideal)))
    wide = ideal
    call spec_wide(delta, wide)
  end subroutine spec_r10

  subroutine spec_one_r4(delta, ideal)
    real(4), intent(in) :: delta, ideal
    call spec_wide(real(delta, c_long_double), [real(ideal, c_long_double)])
  end subroutine spec_one_r4

  subroutine spec_one_r8(delta, ideal)
    real(8), intent(in) :: delta, ideal
    call spec_wide(real(delta, c_long_double), [real(ideal, c_long_double)])
  end subroutine spec_one_r8

  subroutine spec_one_r10(delta, ideal)
    real(c_long_double), intent(in) :: delta, ideal
    call spec_wide(delta, [ideal])
  end subroutine spec_one_r10

end module covlog
