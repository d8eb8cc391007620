# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    """The options module_utils/ktoconfig.py gives every module."""

    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The ktoconfig program. Default is C(ktoconfig) on the PATH.
    type: path
attributes:
  check_mode:
    support: full
'''

    # Modules that discover the arrays first.
    DISCOVERY = r'''
options:
  timeout:
    description:
      - Seconds to wait for the controllers' answers, 3 to 120.
    type: int
    default: 8
'''
